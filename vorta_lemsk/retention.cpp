#include "retention.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "copy.h"
#include "date_text.h"
#include "file_util.h"
#include "fs.h"
#include "removal.h"
#include "report.h"
#include "settings_file.h"
#include "step.h"

namespace {

// A killed run has ended too: the task's lock proves it (MarkKilledRuns).
bool Finished(RunVerdict verdict) {
  return verdict == RunVerdict::kGood || verdict == RunVerdict::kFailed ||
         verdict == RunVerdict::kStopped || verdict == RunVerdict::kKilled;
}

bool IsLogOf(const RunRecordEntry& run, const RecordedFile& file) {
  return file.name == run.base_name + ".log";
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t days_of_era = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + days_of_era - 719468;
}

// Removes the file `file` of `run` when it is still the one recorded: the
// same identity (another file at the name, or the run's file changed
// since, is no longer what the run made). It is looked at in the folder
// the gate opened, which is the run's (RunsToRemove gives only runs of this
// folder). A file already missing counts as gone. A name a killed run was
// about to make, without an identity, proves nothing: what is there stays.
bool RemoveRecorded(const RunRecordEntry& run, const RecordedFile& file, RunReport& report) {
  if (file.pending) {
    FileIdentity id;
    if (!FileIdentityIn(report.Folder, file.name, id)) return true;
    ReportLine(report, "   Keep: " + run.folder + file.name + " - not recorded by its run, kept");
    return false;
  }
  const Removal removal = RemoveIfUnchanged(
      report.Folder, file.name, run.folder + file.name,
      [&run, &file](const FileIdentity& id) { return RunsOwnFile(run, file, id); }, report);
  return removal == Removal::kGone || removal == Removal::kMissing;
}

// What Keep removes of a run: its files here, its copies, or both.
struct RunParts {
  bool local = false;
  bool copies = false;
};

// Removes the parts of `old` that `parts` names: its results here, then
// its copies, its log last. The log goes only with the files here, and
// only when its results have gone and no copy that was to go stayed (while
// a result or such a copy stays, so does the log that tells what it is).
// Returns the parts that are gone now.
RunParts RemoveRun(const RunContext& run, const RunRecordEntry& old, RunParts parts,
                   RunReport& report) {
  bool results_gone = true;
  if (parts.local) {
    for (const RecordedFile& file : old.files) {
      if (!IsLogOf(old, file)) results_gone = RemoveRecorded(old, file, report) && results_gone;
    }
  }
  const bool copies_gone = !parts.copies || RemoveRunCopies(run, old, report);
  RunParts gone;
  gone.copies = parts.copies && copies_gone;
  if (!parts.local || !results_gone || !copies_gone) return gone;
  bool log_gone = true;
  for (const RecordedFile& file : old.files) {
    if (IsLogOf(old, file)) log_gone = RemoveRecorded(old, file, report) && log_gone;
  }
  gone.local = log_gone;
  return gone;
}

bool Among(const std::vector<RunRecordEntry>& list, const RunRecordEntry& run) {
  return std::any_of(list.begin(), list.end(),
                     [&run](const RunRecordEntry& one) { return SameRun(one, run); });
}

// A run's file names as one key: its folder as the system resolves it
// where the run knew that, else as it was written, and its base name.
std::string NameKey(const RunRecordEntry& run) {
  return (run.canonical.empty() ? run.folder : run.canonical) + run.base_name;
}

// The positions in `runs` of the task's runs in the folder of `here`
// (SameRunFolder) whose names no later run took again, in the record's
// order (the order they started, which a clock stepped back does not
// change, as it does their stamps), that started before the position
// `before` (all when it is npos) and are not stamped after `now` (a run
// stamped later than the run deciding is neither counted nor removed).
// Keep and --check both decide over these.
std::vector<size_t> TaskRuns(const std::vector<RunRecordEntry>& runs, const std::string& task,
                             const RunRecordEntry& here, size_t before, const std::string& now,
                             CharSet lead_bytes) {
  // Where each name was last taken. A run whose name a later run took
  // again had lost all its files by then; the files of that name, and their
  // numbers, which the system may hand out again, are the later run's.
  std::map<std::string, size_t> last_of_name;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].base_name.empty()) last_of_name[NameKey(runs[i])] = i;
  }
  std::vector<size_t> found;
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunRecordEntry& run = runs[i];
    if (i == before || run.base_name.empty() || !SameTaskName(run.task, task, lead_bytes) ||
        last_of_name[NameKey(run)] != i || !SameRunFolder(run, here)) {
      continue;
    }
    if (before != std::string::npos && i > before) continue;
    if (!now.empty() && run.stamp > now) continue;
    found.push_back(i);
  }
  return found;
}

}  // namespace

KeepRules KeepRulesOf(const TaskSettingsRec& settings) {
  return KeepRules{settings.Keep, settings.KeepDaily, settings.KeepWeekly, settings.KeepMonthly};
}

bool KeepsEverything(const KeepRules& rules) {
  return rules.newest < 1 && rules.daily < 1 && rules.weekly < 1 && rules.monthly < 1;
}

int32_t IsoWeekOf(const std::string& yyyymmdd) {
  if (yyyymmdd.size() < 8) return 0;
  int32_t number = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (yyyymmdd[i] < '0' || yyyymmdd[i] > '9') return 0;
    number = number * 10 + (yyyymmdd[i] - '0');
  }
  const int32_t year = number / 10000;
  const int32_t month = number / 100 % 100;
  const int32_t day = number % 100;
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > MonthLength(static_cast<uint16_t>(year), static_cast<uint16_t>(month))) {
    return 0;
  }
  const int64_t days = DaysFromCivil(year, month, day);
  // 1970-01-01 was a Thursday; Monday is 0.
  const int64_t weekday = ((days % 7) + 7 + 3) % 7;
  // A week belongs to the year of its Thursday.
  const int64_t thursday = days - weekday + 3;
  int32_t week_year = year;
  if (thursday < DaysFromCivil(year, 1, 1)) {
    week_year = year - 1;
  } else if (thursday >= DaysFromCivil(year + 1, 1, 1)) {
    week_year = year + 1;
  }
  const int64_t week = (thursday - DaysFromCivil(week_year, 1, 1)) / 7 + 1;
  return week_year * 100 + static_cast<int32_t>(week);
}

KeepDecision DecideKeep(const std::vector<RunRecordEntry>& runs, const std::vector<bool>& good,
                        const KeepRules& rules) {
  KeepDecision decision;
  decision.kept_by.assign(runs.size(), 0);
  decision.remove.assign(runs.size(), false);
  if (KeepsEverything(rules)) return decision;
  struct Rule {
    int32_t count;
    unsigned bit;
    std::string (*period)(const std::string& stamp, size_t position);
  };
  const Rule all_rules[] = {
      {rules.newest, kKeptByNewest,
       [](const std::string&, size_t position) { return std::to_string(position); }},
      {rules.daily, kKeptByDaily,
       [](const std::string& stamp, size_t) { return stamp.substr(0, 8); }},
      {rules.weekly, kKeptByWeekly,
       [](const std::string& stamp, size_t) { return std::to_string(IsoWeekOf(stamp)); }},
      {rules.monthly, kKeptByMonthly,
       [](const std::string& stamp, size_t) { return stamp.substr(0, 6); }},
  };
  bool every_rule_full = true;
  size_t oldest_kept = runs.size();
  for (const Rule& rule : all_rules) {
    if (rule.count < 1) continue;
    int32_t periods = 0;
    std::string last;
    // Newest first: the first good run met in a period is its newest.
    for (size_t i = runs.size(); i-- > 0;) {
      if (!good[i]) continue;
      const std::string period = rule.period(runs[i].stamp, i);
      if (periods > 0 && period == last) continue;
      if (periods == rule.count) break;
      ++periods;
      last = period;
      decision.kept_by[i] |= rule.bit;
      oldest_kept = std::min(oldest_kept, i);
    }
    if (periods < rule.count) every_rule_full = false;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!Finished(runs[i].verdict) || decision.kept_by[i] != 0) continue;
    decision.remove[i] = good[i] || (every_rule_full && i < oldest_kept);
  }
  return decision;
}

std::vector<RunRecordEntry> RunsToRemove(const std::vector<RunRecordEntry>& runs,
                                         const RunRecordEntry& current, const KeepRules& rules,
                                         const std::function<bool(const RunRecordEntry&)>& intact,
                                         CharSet lead_bytes) {
  std::vector<RunRecordEntry> removals;
  if (KeepsEverything(rules)) return removals;
  // The last run of that name: an earlier one may have had it before Keep freed it.
  const auto at = std::find_if(runs.rbegin(), runs.rend(), [&current](const RunRecordEntry& run) {
    return SameRun(run, current);
  });
  if (at == runs.rend()) return removals;
  const size_t position = static_cast<size_t>(runs.rend() - at) - 1;

  std::vector<RunRecordEntry> task_runs;
  std::vector<bool> good;
  for (const size_t i :
       TaskRuns(runs, current.task, current, position, runs[position].stamp, lead_bytes)) {
    task_runs.push_back(runs[i]);
    good.push_back(runs[i].verdict == RunVerdict::kGood && intact(runs[i]));
  }
  task_runs.push_back(runs[position]);
  good.push_back(true);
  const KeepDecision decision = DecideKeep(task_runs, good, rules);
  for (size_t i = 0; i + 1 < task_runs.size(); ++i) {
    if (decision.remove[i]) removals.push_back(task_runs[i]);
  }
  return removals;
}

std::vector<std::pair<RunRecordEntry, unsigned>> RunsKept(
    const std::vector<RunRecordEntry>& runs, const std::string& task, const std::string& folder,
    const KeepRules& rules, const std::function<bool(const RunRecordEntry&)>& intact,
    const std::string& now) {
  std::vector<RunRecordEntry> task_runs;
  std::vector<bool> good;
  const RunRecordEntry here = FolderEntryOf(folder);
  for (const size_t i : TaskRuns(runs, task, here, std::string::npos, now, ActiveLeadBytes())) {
    task_runs.push_back(runs[i]);
    good.push_back(runs[i].verdict == RunVerdict::kGood && intact(runs[i]));
  }
  const KeepDecision decision = DecideKeep(task_runs, good, rules);
  std::vector<std::pair<RunRecordEntry, unsigned>> kept;
  for (size_t i = task_runs.size(); i-- > 0;) {
    if (decision.kept_by[i] != 0) kept.emplace_back(task_runs[i], decision.kept_by[i]);
  }
  return kept;
}

KeepRules CopyKeepRulesOf(const TaskSettingsRec& settings) {
  return KeepRules{settings.CopyKeep, settings.CopyKeepDaily, settings.CopyKeepWeekly,
                   settings.CopyKeepMonthly};
}

void KeepNewestRuns(const RunContext& run, const RunRecordEntry& current, RunReport& report) {
  const DestFolder& folder = report.Folder;
  const std::vector<RunRecordEntry> runs = ReadRunRecords(run.RecordPath);
  const KeepRules rules = KeepRulesOf(run.TaskSettings);
  const std::vector<RunRecordEntry> local = RunsToRemove(
      runs, current, rules,
      [&folder](const RunRecordEntry& old) { return RunFilesIntact(folder, old); });
  // Without copy rules a run's copies go with its files; with them, a run
  // whose copies are recorded is good for the copy rules.
  const KeepRules copy_rules = CopyKeepRulesOf(run.TaskSettings);
  const bool own_copy_rules = !KeepsEverything(copy_rules);
  const std::vector<RunRecordEntry> copies =
      own_copy_rules
          ? RunsToRemove(runs, current, copy_rules,
                         [](const RunRecordEntry& old) { return !old.copies.empty(); })
          : local;
  // Oldest first, as the record holds them.
  std::vector<RunRecordEntry> removals;
  for (const RunRecordEntry& old : runs) {
    // A run removed before may have had the name a later run took again.
    if (old.verdict == RunVerdict::kRemoved) continue;
    if (Among(local, old) || Among(copies, old)) removals.push_back(old);
  }
  bool any = false;
  for (const RunRecordEntry& old : removals) {
    if (RunMustStop(report)) return;
    RunParts parts;
    parts.local = Among(local, old) && !old.files.empty();
    parts.copies = Among(copies, old) && !old.copies.empty();
    // A run with its files gone here and its copies kept is left to the
    // copy rules, and one with its copies gone to the local ones.
    if (!parts.local && !parts.copies && !(old.files.empty() && old.copies.empty())) continue;
    const RunParts gone = RemoveRun(run, old, parts, report);
    RunRecordEntry changed = old;
    if (gone.local) changed.files.clear();
    if (gone.copies) changed.copies.clear();
    const bool all_gone = changed.files.empty() && changed.copies.empty();
    if (!all_gone && changed.files.size() == old.files.size() &&
        changed.copies.size() == old.copies.size()) {
      continue;  // nothing of it went: a later run tries again
    }
    // "removed" only for a run none of whose files and copies is there any
    // more; one that lives on in one place keeps its verdict.
    if (all_gone) {
      changed.verdict = RunVerdict::kRemoved;
      changed.reason = "Keep of " + current.base_name;
    }
    any = true;
    // A removal the record does not take is tried again by a later run:
    // the files are gone, and the run's line then says so.
    const FileResult appended = AppendRunRecord(run.RecordPath, changed);
    if (!appended) ReportLine(report, WriteFileError(run.RecordPath, appended));
  }
  if (!any) return;
  const FileResult pruned = PruneRemovedRuns(run.RecordPath, kPruneRemovedRuns);
  if (!pruned) ReportLine(report, WriteFileError(run.RecordPath, pruned));
}
