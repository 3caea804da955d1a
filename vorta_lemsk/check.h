// The settings check of a task: what a run of it would find, read without
// changing anything.
#pragma once

#include <string>
#include <vector>

#include "run_records.h"

// What the check of a task found.
struct TaskCheckRec {
  std::vector<std::string> findings;  // one line each, in the order found
  bool would_run = false;             // no gate would refuse the task
};

// Reads the task `argument` names as a run would (the settings file,
// vorta_lemsk.cfg, the tools, the gates, the drive) and reports what a run
// would change, refuse or not find. Writes nothing to the settings file
// and takes no settings drive probe; on Windows the destination's drive
// probe makes and deletes its probe file as a run's does.
TaskCheckRec CheckTask(const ProgramFilesRec& files, const std::string& argument);

// Returns the number of single-character edits between `a` and `b`, letters
// compared without regard to case.
std::size_t EditDistance(const std::string& a, const std::string& b);
