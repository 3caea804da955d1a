// Keeping a task's newest good runs: the files of its finished runs that
// newer good runs have replaced are removed from the destination folder.
//
// A run is this task's only when its log is there, in the program's own
// format, and names this task, its database and the run's own base name;
// it is finished only when the log ends in the closing block and no other
// process holds the log (its run holds it until it has archived it).
// Nothing else is ever removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"
#include "run_records.h"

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

// The files of one old run, full paths in the order they are removed.
struct RunRemoval {
  std::vector<std::string>
      results;      // those of backup, restored database and archive that are there
  std::string log;  // last: it alone marks the files as this task's
};

// Returns the runs that Keep=`keep` removes, oldest first: with `keep` 1 or
// more, this task's finished runs in `folder` (ending in its separator)
// that are older than the oldest of its `keep` newest good runs, the run
// `base_name` (whose names start with `lead`, its RunNameLead) counting as
// the newest. A good run has a closing block, no error line in its log and
// still has one of its results. Runs stamped after `base_name`, and every
// run when `base_name` does not read as a run's name, are left alone. The
// logs must name `task_name` and `name_db_full` as the report writes them.
std::vector<RunRemoval> RunsToRemove(const std::string& task_name, const std::string& name_db_full,
                                     const std::string& folder, const std::string& lead,
                                     const std::string& base_name, int32_t keep);

// Removes what RunsToRemove gives for `run` and its task's Keep, reporting
// each file to `report`; a run's log goes only when all of its results
// have gone. A failed removal makes no step of the run fail.
void KeepNewestRuns(const RunContext& run, RunReport& report);
