#include "retention.h"

#include <algorithm>
#include <map>

#include "file_util.h"
#include "fs.h"
#include "report.h"
#include "step.h"
#include "str_util.h"

namespace {

bool Finished(RunVerdict verdict) {
  return verdict == RunVerdict::kGood || verdict == RunVerdict::kFailed ||
         verdict == RunVerdict::kStopped;
}

bool IsLogOf(const RunRecordEntry& run, const RecordedFile& file) {
  return file.name == run.base_name + ".log";
}

// Removes the file `file` of `run` when it is still the one recorded;
// returns false only when it is there and stays.
bool RemoveRecorded(const RunRecordEntry& run, const RecordedFile& file, RunReport& report) {
  // Looked at and removed inside the folder the gate opened, never through
  // a link.
  const DestFolder& folder = report.Folder;
  const std::string path = run.folder + file.name;
  const std::string name = NameWithin(folder, path);
  FileIdentity id;
  // Gone, or another file by now: nothing of this run is there to remove.
  if (!FileIdentityIn(folder, name, id) || id.device != file.device || id.file_id != file.file_id) {
    return true;
  }
  ReportLine(report, "   Delete: " + path);
  // Another run's Keep may have removed it meanwhile.
  const FileResult removed = RemoveFileIn(folder, name);
  if (removed || !FileIdentityIn(folder, name, id)) return true;
  ReportLine(report, WithReason("      Error: delete file " + path, removed));
  return false;
}

}  // namespace

std::vector<RunRecordEntry> RunsToRemove(const std::vector<RunRecordEntry>& runs,
                                         const RunRecordEntry& current, int32_t keep,
                                         const std::function<bool(const RunRecordEntry&)>& intact) {
  std::vector<RunRecordEntry> removals;
  if (keep < 1) return removals;
  // The last run of that name: an earlier one may have had it before Keep freed it.
  const auto at = std::find_if(runs.rbegin(), runs.rend(), [&current](const RunRecordEntry& run) {
    return SameRun(run, current);
  });
  if (at == runs.rend()) return removals;
  const size_t position = static_cast<size_t>(runs.rend() - at) - 1;

  // Where each name was last taken. A run whose name a later run took
  // again had lost all its files by then; the files of that name, and their
  // numbers, which the system may hand out again, are the later run's.
  std::map<std::string, size_t> last_of_name;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].base_name.empty()) last_of_name[runs[i].folder + runs[i].base_name] = i;
  }
  // This task's runs in this folder that started before this one, by
  // their positions in `runs`.
  std::vector<size_t> older;
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunRecordEntry& run = runs[i];
    if (i == position || run.base_name.empty() || run.folder != current.folder ||
        // The settings file finds a section whatever the case of its name.
        !SameIgnoringAsciiCase(run.task, current.task) ||
        last_of_name[run.folder + run.base_name] != i) {
      continue;
    }
    if (run.stamp < current.stamp || (run.stamp == current.stamp && i < position)) {
      older.push_back(i);
    }
  }
  // Newest first.
  std::sort(older.begin(), older.end(), [&runs](size_t a, size_t b) {
    if (runs[a].stamp != runs[b].stamp) return runs[a].stamp > runs[b].stamp;
    return a > b;
  });
  int32_t good = 1;
  size_t next = 0;
  for (; next < older.size() && good < keep; ++next) {
    const RunRecordEntry& run = runs[older[next]];
    if (run.verdict == RunVerdict::kGood && intact(run)) ++good;
  }
  if (good < keep) return removals;
  for (; next < older.size(); ++next) {
    const RunRecordEntry& run = runs[older[next]];
    if (Finished(run.verdict)) removals.push_back(run);
  }
  std::reverse(removals.begin(), removals.end());
  return removals;
}

void KeepNewestRuns(const RunContext& run, const RunRecordEntry& current, RunReport& report) {
  const std::vector<RunRecordEntry> removals =
      RunsToRemove(ReadRunRecords(run.RecordPath), current, run.TaskSettings.Keep, RunFilesIntact);
  for (const RunRecordEntry& old : removals) {
    if (RunMustStop(report)) return;
    bool results_gone = true;
    for (const RecordedFile& file : old.files) {
      if (!IsLogOf(old, file)) results_gone = RemoveRecorded(old, file, report) && results_gone;
    }
    // While a result stays, so does the log that tells what it is.
    if (!results_gone) continue;
    bool log_gone = true;
    for (const RecordedFile& file : old.files) {
      if (IsLogOf(old, file)) log_gone = RemoveRecorded(old, file, report) && log_gone;
    }
    if (!log_gone) continue;
    RunRecordEntry removed = old;
    removed.verdict = RunVerdict::kRemoved;
    removed.reason = "Keep of " + current.base_name;
    // A removal the record does not take is tried again by a later run:
    // the files are gone, and the run's line then says so.
    const FileResult appended = AppendRunRecord(run.RecordPath, removed);
    if (!appended) ReportLine(report, WriteFileError(run.RecordPath, appended));
  }
  if (removals.empty()) return;
  const FileResult pruned = PruneRemovedRuns(run.RecordPath, kPruneRemovedRuns);
  if (!pruned) ReportLine(report, WriteFileError(run.RecordPath, pruned));
}
