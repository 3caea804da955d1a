// The console: whole-line output, the credential prompts and line input,
// and clearing the screen buffer. console-win32.cpp uses the Windows console
// API; console-posix.cpp a terminal through ANSI sequences and termios.
#pragma once

#include <cstdint>
#include <string>

// Moves the cursor to the cell (column, row) of the screen buffer, 0-based.
void GotoXY(int16_t column, int16_t row);
// Blanks the whole screen buffer in the current colours and puts the cursor
// top left; changes and writes nothing when standard output is no console.
void ClearConsole();

// Writes `text` and the platform's line end (CR LF on Windows, LF on POSIX)
// to standard output and flushes. Throws std::ios_base::failure when the
// write fails.
void WriteConsoleLine(const std::string& text);
// Writes `text` without a line end and flushes; throws as WriteConsoleLine.
void WriteConsolePrompt(const std::string& text);
// Reads one line from standard input, without its line end; without echo
// when `echo` is false and input is a console. Returns "" when input has
// ended. Throws std::ios_base::failure when the read fails.
std::string ReadConsoleLine(bool echo);
