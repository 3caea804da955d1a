// Inside the console module: the standard-stream work shared by both
// platforms, and the two pieces each platform source supplies.
#pragma once

#include <string>

// Writes `bytes` to standard output. Throws std::ios_base::failure naming
// the error when not every byte got out.
void WriteStdout(const std::string& bytes);
// Writes `bytes`; returns false on any failure.
bool TryWriteStdout(const std::string& bytes);
// The platform's part: writes all of `bytes` to the standard output's
// descriptor or handle itself, past any buffer, and returns 0 once every
// byte is out, else the error (an errno value) that stopped it.
int WriteOutputBytes(const std::string& bytes);
// Returns the next line of standard input without "\n" or "\r\n"; "" when
// input has ended. Throws std::ios_base::failure when the read fails.
std::string ReadStdinLine();

// The platform's console line end.
extern const char kConsoleLineEnd[];
// Returns ReadStdinLine() read with echo off when input is a console,
// restoring the console's mode afterwards, also when the read throws.
std::string ReadStdinLineWithoutEcho();
// The width of the terminal on standard output in characters, 0 when unknown.
int TerminalColumns();
