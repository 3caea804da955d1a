// The console: whole-line output, the credential prompts and line input,
// clearing the screen buffer, and a transient status line on a terminal.
// console-win32.cpp uses the Windows console API; console-posix.cpp a
// terminal through ANSI sequences and termios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Moves the cursor to the cell (column, row) of the screen buffer, 0-based.
void GotoXY(int16_t column, int16_t row);
// Blanks the whole screen buffer in the current colours and puts the cursor
// top left; changes and writes nothing when standard output is no console.
void ClearConsole();

// Writes `text` and the platform's line end (CR LF on Windows, LF on POSIX)
// to standard output, straight to its descriptor; a shown status line is
// erased first. Waits for a console that is full (a pipe, a non-blocking
// one too), but on POSIX never past a stop signal: once one has come, it
// waits at most a second more. Throws std::ios_base::failure with the
// system's error when the write fails (EIO, EPIPE, ENOSPC, EBADF, ...) or
// is given up for a stop.
void WriteConsoleLine(const std::string& text);
// Writes `text` without a line end; erases, waits and throws as
// WriteConsoleLine.
void WriteConsolePrompt(const std::string& text);
// Reads one line from standard input, without its line end; without echo
// when `echo` is false and input is a console. Returns "" when input has
// ended. Throws std::ios_base::failure when the read fails.
std::string ReadConsoleLine(bool echo);

// True when standard output is a terminal (POSIX) or a console (Windows).
bool ConsoleIsTerminal();
// True when standard input is a terminal (POSIX) or a console (Windows).
bool ConsoleInputIsTerminal();
// Shows `text` on the status line, in place of the one shown before: the
// line the cursor stands on, which holds no other output. Writes nothing
// when standard output is no terminal; a failed write is ignored.
void ShowStatusLine(const std::string& text);
// Erases a shown status line and leaves the cursor at the start of its
// line, so that what follows reads as if it had never been there.
void ClearStatusLine();

// `text` cut to fit a terminal `columns` wide with the cursor after it,
// never in the last column, where a console would already wrap; 80 when
// the width is unknown (0 or less).
std::string FitStatusLine(const std::string& text, int columns);
// What erases a status line `width` characters wide: CR, blanks, CR ("" for
// none). Blanks rather than an erase sequence, as a console that knows no
// escape sequences shows them as they are.
std::string StatusEraseBytes(size_t width);
