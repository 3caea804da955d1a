// Keeping a task's newest good runs: the files of its finished runs that
// newer good runs have replaced are removed from the destination folder.
//
// Only the run record counts: a run is this task's when its record names
// the task (in any letter case, as the settings file finds its section)
// and this run's destination folder, and good when its record says good
// and every file it lists still has the recorded size and identity.
// Nothing the record does not list is ever removed: runs made before the
// record existed, by hand, by another copy of the program or by another
// account are left for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report.h"
#include "run_record.h"
#include "run_records.h"

// How many removed runs the record gathers before they are dropped from it.
constexpr size_t kPruneRemovedRuns = 64;

// Returns the runs of `runs` (as ReadRunRecords gives them) that
// Keep=`keep` removes, oldest first, for the good run `current`, which is
// among them: with `keep` 1 or more, this task's finished runs in its
// folder that are older than the oldest of its `keep` newest good runs,
// `current` counting as the newest. A run is older when its stamp is
// earlier, or the same and its first line came first; a good run is one
// whose record says good and for which `intact` holds. Runs that are not
// finished (only "started": in progress or killed) are never removed, and
// runs newer than `current` are neither counted nor removed.
std::vector<RunRecordEntry> RunsToRemove(const std::vector<RunRecordEntry>& runs,
                                         const RunRecordEntry& current, int32_t keep,
                                         const std::function<bool(const RunRecordEntry&)>& intact);

// Removes what RunsToRemove gives for `run`, whose record line is
// `current`, and its task's Keep, from the record at run.RecordPath: only
// files the record lists whose identity still matches, a run's results
// first and its log last, the log only when its results have gone. Each
// removal is reported (on the console only: the log is closed by now); a
// file already gone is no error. A run whose files have all gone is marked
// removed in the record; one with a file that stayed is tried again by a
// later run. A failed removal makes no step of the run fail.
void KeepNewestRuns(const RunContext& run, const RunRecordEntry& current, RunReport& report);
