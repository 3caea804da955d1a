// The settings check of a task: what a run of it would find, read without
// changing anything.
#pragma once

#include <string>
#include <vector>

#include "run_context.h"
#include "settings.h"

// What the check of a task found.
struct TaskCheckRec {
  std::vector<std::string> findings;  // one line each, in the order found
  bool would_run = false;             // no gate would refuse the task
  TaskSettingsRec settings;           // as read, NameDir_dest settled
  ToolPathsRec tools;                 // as "COMMON" holds them
};

// Reads the task `argument` names as a run would (the settings file,
// vorta_lemsk.cfg, the tools, the gates, the drive) and reports what a run
// would change, refuse or not find. Writes nothing to the settings file
// and takes no settings drive probe; on Windows the destination's drive
// probe makes and deletes its probe file as a run's does.
TaskCheckRec CheckTask(const ProgramFilesRec& files, const std::string& argument);

// CheckTask, and for a task that would run: the destination's free space
// against the database's size where the database is a local file (a
// finding below 2.5 times), and a connection with the task's credentials
// through gbak itself, a backup of the metadata only (-m) to the null
// device, within `limit_seconds`; gbak's own lines on failure. Never asks:
// empty credentials are the fallback ones, said so. `would_run` ends false
// when the connection failed.
TaskCheckRec ProbeTask(const ProgramFilesRec& files, const std::string& argument,
                       int limit_seconds = 120);
