// The driver's steps, from the start to the exit code.
#pragma once

#include <string>

#include "outcome.h"
#include "run_context.h"
#include "settings.h"
#include "task_lock.h"

// Takes the lock of the task `task_name` into `lock`: a file beside the run
// record, one for every spelling of the name that finds the same section.
// Returns kTaken, or kHeld when another run holds it and kFailed when it
// cannot be taken; `refusal` then says which ("Task NAME - another run is
// in progress (pid N, since HH:MM:SS)").
TaskLockResult LockTask(const ProgramFilesRec& files, const std::string& task_name, TaskLock& lock,
                        std::string& refusal);
// Returns the program's files for the executable at `executable_path`.
ProgramFilesRec ProgramFilesOf(const std::string& executable_path);
// Writes the eight "ABOUT" keys, as one group.
void RecordAbout(const std::string& settings_path);
// Reads each tool path from "COMMON", writes it straight back, as one
// group, and returns both.
ToolPathsRec ReadAndWriteBackToolPaths(const std::string& settings_path);
// Writes the four usage lines.
void PrintUsage();
// Writes the nine "Example_Task" keys, as one group.
void WriteTaskTemplate(const std::string& settings_path);

// Runs the program once from top to bottom; returns the exit code: 1 after
// an unhandled error, else 0, or with [Run] ExitCodes in "vorta_lemsk.cfg"
// the code of the task's result (ProcessExitCode). A stop signal during
// the run ends the process as the signal would, once the run has closed
// its report.
int RunProgram();
