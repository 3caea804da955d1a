// How the stand-in tool learns who it is and what it was asked.
#pragma once

#include <string>
#include <vector>

// Returns the full path of the running executable.
std::string SelfPath();
// Returns this process's id.
long SelfPid();
// Returns the arguments without the program item, as the C runtime's argv
// gives them.
std::vector<std::string> SelfArguments(int argc, char** argv);
// Starts a copy of this executable with `args` that shares its standard
// output and outlives it.
void StartBackgroundCopy(const std::vector<std::string>& args);
// StartBackgroundCopy in a session and process group of its own (POSIX:
// setsid), with `daemon` through a second fork whose parent ends at once,
// so that the copy is nobody's child; Windows: StartBackgroundCopy.
void StartDetachedCopy(const std::vector<std::string>& args, bool daemon);
// Runs the program `items[0]` with the other items as its arguments,
// sharing this one's standard streams, and waits for its end; returns its
// exit code, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& items);
// Writes `text` to standard output unbuffered; false when the write fails.
bool WriteStdout(const std::string& text);
// Lets a write into a closed pipe fail rather than end the process.
void IgnoreBrokenPipe();
// Ends the process that started this one: SIGKILL when `kill` is set, else
// SIGTERM (POSIX); TerminateProcess when `kill` is set, else a Ctrl+Break
// (Windows), delivered as the system delivers a console's control event.
void EndParent(bool kill);
