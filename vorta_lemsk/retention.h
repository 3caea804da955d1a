// Keeping a task's newest runs: the files of its older runs in the
// destination folder are removed.
#pragma once

#include <cstdint>
#include <string>

#include "program.h"
#include "report.h"

// A run as its file names tell it.
struct RunKey {
  std::string stamp;    // the 14 digits
  std::string counter;  // "" without a counter, else its digits without leading zeros
};

// Returns true when `file_name` (without folder) is the whole name of a
// run's file: `lead`, 14 digits, "_arc", optionally "-" and three or more
// digits, then nothing, ".gdb", ".log" or ".zip". `key` receives the run.
bool ParseRunFileName(const std::string& file_name, const std::string& lead, RunKey& key);
// Returns true when run `a` is newer than run `b`: a later stamp, or the
// same stamp and a higher counter.
bool NewerRun(const RunKey& a, const RunKey& b);

// With `settings.Keep` 1 or more, removes the files of the task's older
// runs in its NameDir_dest so that the newest Keep runs remain, the run of
// `artifacts` included. Each removal is reported; a failed one makes no
// step of the run fail.
void KeepNewestRuns(const TaskSettingsRec& settings, const RunArtifactsRec& artifacts,
                    RunReport& report);
