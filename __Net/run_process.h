// Starts a command line as a new process and waits for its end.
#pragma once

#include <string>

// Starts `command_line` (trimmed) and waits until the process has ended.
// Returns true once it has ended, whatever its exit code; false when the
// line is empty or the program cannot be started (nothing is waited for).
bool RunAndWait(std::string command_line);
