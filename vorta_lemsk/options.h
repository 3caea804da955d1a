// The program's options: a first argument that starts with "-" (or the
// system's own help switch). An option writes nothing to the settings file
// and starts no tool.
#pragma once

#include <string>
#include <vector>

#include "run_record.h"
#include "run_context.h"

// Returns true when `argument`, the first one, is an option rather than a
// task name. "--" is one: the task name follows it.
bool IsOption(const std::string& argument);
// Carries out the option `items[0]` with the arguments after it; returns
// the exit code: 0, or 2 for a task --check would refuse and for an
// unknown option.
int RunOption(const ProgramFilesRec& files, const std::vector<std::string>& items);

// The usage: the calls, the settings file's full path, the task keys, the
// options and the exit codes.
void PrintHelp(const ProgramFilesRec& files);
// One line: the program, its version and the platform.
std::string VersionLine();

// The last run of the task section `task` among `runs` (ReadRunRecords) as
// --list shows it: its verdict, its start and why, where the verdict has a
// reason; "" when the record knows no run of it.
std::string LastRunText(const std::vector<RunRecordEntry>& runs, const std::string& task);
