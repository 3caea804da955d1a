// Keeping a task's good runs: the files of its finished runs that no Keep
// rule keeps any more are removed from the run's folder.
//
// Only the run record counts: a run is this task's when its record names
// the task (SameTaskName) and this run's folder, and good when its record
// says good and every file it lists is still the one it made (the recorded
// file number, size and modification time). Nothing the record does not
// list is ever removed: runs made before the record existed, by hand, by
// another copy of the program or by another account are left for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "code_page.h"
#include "report.h"
#include "run_record.h"
#include "run_context.h"

// How many removed runs the record gathers before they are dropped from it.
constexpr size_t kPruneRemovedRuns = 64;

// The Keep rules of a task; a rule of 0 or less keeps nothing of its own.
struct KeepRules {
  int32_t newest = 0;   // "Keep": the N newest good runs
  int32_t daily = 0;    // "KeepDaily": the newest good run of each of the last N days
  int32_t weekly = 0;   // "KeepWeekly": the same for ISO weeks (Monday to Sunday)
  int32_t monthly = 0;  // "KeepMonthly": the same for months
};
// The rules of `settings`.
KeepRules KeepRulesOf(const TaskSettingsRec& settings);
// The copy rules of `settings` (CopyKeep, CopyKeepDaily, ...).
KeepRules CopyKeepRulesOf(const TaskSettingsRec& settings);
// Returns true when no rule is above 0: everything is kept.
bool KeepsEverything(const KeepRules& rules);

// The ISO week of the date `yyyymmdd` (its first 8 digits) as YYYYWW, the
// year being the ISO week's year; 0 for a text that is no date.
int32_t IsoWeekOf(const std::string& yyyymmdd);

// Which rules keep a run (KeepDecision).
enum KeptBy : unsigned {
  kKeptByNewest = 1,
  kKeptByDaily = 2,
  kKeptByWeekly = 4,
  kKeptByMonthly = 8,
};

// The decision of the rules over one task's runs in one folder.
struct KeepDecision {
  std::vector<unsigned> kept_by;  // for each run, the KeptBy bits of the rules keeping it
  std::vector<bool> remove;       // for each run, whether Keep removes it
};
// Decides over `runs`, one task's runs in one folder, oldest first (by
// stamp, then by the order in which they started), the last being "now":
// `good[i]` tells whether run i is good (recorded good, files intact).
// Each rule keeps the newest good run of each of its N newest periods
// (days, ISO weeks, months of the runs' stamps, which are local time) that
// have a good run; "Keep" takes each good run as a period of its own. A
// good run is removed when no rule keeps it; a finished run that is not
// good (failed, stopped, or good with files changed) when it is older than
// the oldest run a rule keeps and every rule has all its N periods, and so
// is a killed run (kKilled), by the files it recorded. Runs in progress are
// never removed. With every rule
// 0 nothing is removed.
KeepDecision DecideKeep(const std::vector<RunRecordEntry>& runs, const std::vector<bool>& good,
                        const KeepRules& rules);

// Returns the runs of `runs` (as ReadRunRecords gives them) that the
// rules remove, oldest first, for the good run `current`, which is among
// them and stands for "now": DecideKeep over this task's runs in its
// folder that started before it (the record's order, never the stamps'),
// `current` counting as the newest good run; a good run is one whose
// record says good and for which `intact` holds. Runs that started after
// `current`, or are stamped after it, are neither counted nor removed. Task names are compared with the double-byte characters of
// `lead_bytes` (SameTaskName).
std::vector<RunRecordEntry> RunsToRemove(const std::vector<RunRecordEntry>& runs,
                                         const RunRecordEntry& current, const KeepRules& rules,
                                         const std::function<bool(const RunRecordEntry&)>& intact,
                                         CharSet lead_bytes = ActiveLeadBytes());

// The task's runs in `folder` that the rules keep as the record stands,
// newest first, each with its KeptBy bits; for --check. The runs are those
// RunsToRemove counts, in the same order: `now` is the stamp a run started
// now would have, and runs stamped after it are left out as there.
std::vector<std::pair<RunRecordEntry, unsigned>> RunsKept(
    const std::vector<RunRecordEntry>& runs, const std::string& task, const std::string& folder,
    const KeepRules& rules, const std::function<bool(const RunRecordEntry&)>& intact,
    const std::string& now);

// Removes what RunsToRemove gives for `run`, whose record line is
// `current`, and its task's rules, from the record at run.RecordPath. With
// copy rules of its own (CopyKeepRulesOf) a task's copies go by those
// (RunsToRemove over the runs whose copies are recorded) and its files
// here by the Keep rules; a run that keeps one of them gets a line that
// lists only what is left, and stays in the record. Otherwise: only
// files the record lists whose identity still matches, a run's results
// first and its log last, the log only when its results have gone. Each
// removal is reported (on the console only: the log is closed by now); a
// file already gone is no error; a file at a recorded name that is no
// longer the run's is kept and reported as changed. A run is marked
// removed in the record only when all its files were removed or found
// absent; one with a file that stayed is tried again by a later run. A
// failed removal makes no step of the run fail.
void KeepNewestRuns(const RunContext& run, const RunRecordEntry& current, RunReport& report);
