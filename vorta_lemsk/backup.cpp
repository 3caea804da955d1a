#include "backup.h"

#include <cstdint>
#include <string>
#include <vector>

#include "copy.h"
#include "file_copy.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "platform.h"
#include "retention.h"
#include "run_process.h"
#include "run_record.h"

namespace {

bool On(int32_t flag) { return flag >= 1; }

// The variable Firebird's and InterBase's tools take the password from.
const char* const kPasswordVariable = "ISC_PASSWORD";

// A command line is open to every account (/proc/PID/cmdline, the process
// list), a process's environment only to its own account: the password
// reaches gbak through its environment. No name reaches it as an option.
ToolCall GbakCall(const RunContext& run, const char* mode, const std::string& from,
                  const std::string& to) {
  const TaskSettingsRec& settings = run.TaskSettings;
  return ToolCall{run.ToolPaths.fullName_gbak_exe,
                  {mode, NameForTool(from), NameForTool(to), "-user", settings.User},
                  std::string(),
                  {EnvironmentChange{kPasswordVariable, settings.Password}}};
}

// The archive call for one file. Where the archiver keeps the paths it is
// given, it starts in the archive's folder and gets the names as "./NAME",
// which it stores as the bare names, so that the archive holds the files
// by their own names, as it does elsewhere, and no name is an option.
// It never gets a password, not even one this program was started with.
ToolCall ArchiveCall(const RunContext& run, const std::string& file) {
  const std::string& archive = run.RunArtifacts.ArchiveName;
  const std::string& archiver = run.ToolPaths.fullName_wzzip_exe;
  const std::vector<EnvironmentChange> environment = {
      EnvironmentChange{kPasswordVariable, std::string(), true}};
  if (!kArchiverStoresPaths) {
    return ToolCall{
        archiver, {NameForTool(archive), NameForTool(file)}, std::string(), environment};
  }
  // Split as the file system splits: a colon may stand in a file's name.
  const std::string delimiter(1, kPathDelimiter);
  const PathParts archive_parts = SplitPath(archive, delimiter.c_str());
  const std::string here = "." + delimiter;
  return ToolCall{archiver,
                  {here + archive_parts.name, here + SplitPath(file, delimiter.c_str()).name},
                  archive_parts.folder,
                  environment};
}

}  // namespace

Step SaveStep(const RunContext& run) {
  const RunArtifactsRec& names = run.RunArtifacts;
  Step step;
  // Its line is the opening block's last.
  step.call = GbakCall(run, "-b", run.TaskSettings.NameDB_full, names.BaseName);
  step.output = ProgressTarget{"backup", names.BaseName};
  step.judgement = StepJudgement::kFileWritten;
  step.texts = StepTexts{"      Error for save : ", "", "gbak"};
  return step;
}

Step RestoreStep(const RunContext& run) {
  const RunArtifactsRec& names = run.RunArtifacts;
  Step step;
  step.header = "   Restore: " + names.BaseName + " -> " + names.RestoreName;
  step.checks = {StepCheck::kOutputIsNew};
  step.call = GbakCall(run, "-c", names.BaseName, names.RestoreName);
  step.output = ProgressTarget{"restore", names.RestoreName};
  step.judgement = StepJudgement::kFileWritten;
  step.texts = StepTexts{"      Error for restore : ", "", "gbak"};
  return step;
}

Step ArchiveStep(const RunContext& run, const std::string& file) {
  const std::string& archive = run.RunArtifacts.ArchiveName;
  Step step;
  step.header = "   ZIP: " + file + " -> " + archive;
  // The one place that chooses between the program's own ZIP writer and
  // the external archiver.
  if (run.Archiver.builtin) {
    step.zip.on = true;
    step.zip.archive = archive;
    step.zip.file = file;
    step.zip.options.level = run.Archiver.level;
    step.zip.options.threads = run.Archiver.threads;
    step.zip.options.engine = run.Archiver.zlib_only ? ZipEngine::kZlib : ZipEngine::kByLevel;
    // It writes the archive in place.
    step.output = ProgressTarget{"archive", archive, false};
  } else {
    step.checks = {StepCheck::kProgramPresent, StepCheck::kProgramIsProgram};
    step.call = ArchiveCall(run, file);
    step.output = ProgressTarget{"archive", archive, true};
  }
  step.judgement = StepJudgement::kArchiveAdded;
  step.texts = StepTexts{"      Error for ZIP: ", "      Error ZIP: ", "wzzip"};
  return step;
}

std::vector<PlanStep> RunPlan(const RunContext& run) {
  const TaskSettingsRec& settings = run.TaskSettings;
  const RunArtifactsRec& names = run.RunArtifacts;
  std::vector<PlanStep> plan;
  const auto add = [&plan](const char* name, Step step, std::vector<size_t> needs) {
    plan.push_back(PlanStep{name, std::move(step), std::move(needs), false, false});
    return plan.size() - 1;
  };
  const size_t save = add("save", SaveStep(run), {});
  // The archiving of the backup and the restore check both only read the
  // backup, so they run side by side.
  bool archive_beside = false;
  if (!On(settings.DelTmpFile) && On(settings.ZIP)) {
    add("ZIP", ArchiveStep(run, names.BaseName), {save});
    archive_beside = true;
  }
  if (On(settings.Restore)) {
    const size_t restore = add("restore", RestoreStep(run), {save});
    plan[restore].beside_previous = archive_beside;
    // The backup goes only once the restore check has proved it and, with
    // archiving on, the restored database is in the archive.
    std::vector<size_t> before_delete = {restore};
    if (On(settings.ZIP)) {
      const size_t restored = add("ZIP", ArchiveStep(run, names.RestoreName), {restore});
      // The program's own writer starts on the restored database as soon as
      // the restore check has ended well, while the backup's entry may
      // still be written; its entry follows the backup's.
      plan[restored].beside_previous = run.Archiver.builtin;
      before_delete.push_back(restored);
    }
    if (On(settings.DelTmpFile)) {
      Step remove;
      remove.kind = StepKind::kDeleteFile;
      remove.output = ProgressTarget{"backup", names.BaseName};
      add("delete", remove, before_delete);
    }
  }
  if (On(settings.ZIP)) {
    // The report is closed first, so the archived log holds it whole. This
    // last step has no header and reports only a failure, on the console.
    Step log = ArchiveStep(run, names.LogName);
    log.header.clear();
    log.report_success = false;
    const size_t index = add("ZIP", log, {});
    plan[index].after_report = true;
  }
  return plan;
}

std::string StoppedLine(const std::vector<PlanStep>& plan, const std::vector<StepEnd>& ends,
                        int stop_signal) {
  // A stop signal decides how the process ends, so it is the cause given.
  std::string line = "   Stopped: ";
  line += stop_signal != 0 ? "signal " + std::to_string(stop_signal) : "console";
  const char* const kOrder[] = {"save", "restore", "ZIP", "delete"};
  const char* glue = " - not run: ";
  for (const char* name : kOrder) {
    bool not_run = false;
    for (size_t i = 0; i < plan.size() && i < ends.size(); ++i) {
      not_run = not_run || (plan[i].name == name && ends[i].result == StepResult::kNotRun);
    }
    if (!not_run) continue;
    line += glue;
    line += name;
    glue = ", ";
  }
  return line;
}

TaskResult JudgeRun(const std::vector<PlanStep>& plan, const std::vector<StepEnd>& ends,
                    bool log_failed, int stop_signal, bool console_failed) {
  TaskResult result;
  std::string first_failure;
  for (size_t i = 0; i < plan.size() && i < ends.size(); ++i) {
    if (ends[i].result == StepResult::kFailed) {
      first_failure = plan[i].name + ": " + ends[i].failure;
      break;
    }
  }
  if (stop_signal != 0 || console_failed) {
    result.verdict = RunVerdict::kStopped;
    return StoppedAfterVerdict(result, stop_signal, console_failed);
  }
  if (!first_failure.empty() || log_failed) {
    result.verdict = RunVerdict::kFailed;
    result.reason = first_failure.empty() ? "log incomplete" : first_failure;
    result.exit_code = 3;
  }
  return result;
}

TaskResult RunBackup(const RunContext& run, RunReport& report) {
  CatchStopSignals();
  const TaskSettingsRec& settings = run.TaskSettings;
  const RunArtifactsRec& names = run.RunArtifacts;
  // The files the plan makes besides the log, which is there already: the
  // record names them before any tool writes them, and each with its
  // identity once its step's tool or writer has ended.
  std::vector<std::string> making = {names.BaseName};
  if (On(settings.Restore)) making.push_back(names.RestoreName);
  if (On(settings.ZIP)) making.push_back(names.ArchiveName);
  // The run has its names: from now on the record knows of it. A run
  // killed from here on stays without a verdict, and the next run of the
  // task, which holds the task's lock, takes it for killed.
  RunRecordEntry entry = RunRecordOf(run, report.Folder);
  entry.files = RecordedFilesOf(report.Folder, names, making);
  const FileResult started = AppendRunRecord(run.RecordPath, entry);
  ReportStart(report, run.TaskName, settings.NameDB_full, run.RunArtifacts.BaseName);
  // A run the record does not know of from its start is not good: killed,
  // it would have left no trace.
  if (!started) ReportLine(report, WriteFileError(run.RecordPath, started));
  // One line each time a step has left a file other than the log new or
  // changed; a line the record does not take makes the run not good, as
  // the started line's does.
  std::vector<RecordedFile> recorded = entry.files;
  bool progress_failed = false;
  const auto same_files = [&names, &report](const std::vector<RecordedFile>& a,
                                            const std::vector<RecordedFile>& b) {
    const std::string log = NameWithin(report.Folder, names.LogName);
    std::vector<const RecordedFile*> left, right;
    for (const RecordedFile& file : a) {
      if (file.name != log) left.push_back(&file);
    }
    for (const RecordedFile& file : b) {
      if (file.name != log) right.push_back(&file);
    }
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      const RecordedFile& x = *left[i];
      const RecordedFile& y = *right[i];
      if (x.name != y.name || x.pending != y.pending || x.file_id != y.file_id ||
          x.size != y.size || x.time != y.time) {
        return false;
      }
    }
    return true;
  };
  report.files_made = [&]() {
    if (started.busy || progress_failed) return;
    RunRecordEntry line = RunRecordOf(run, report.Folder);
    line.files = RecordedFilesOf(report.Folder, names, making);
    line.verdict = RunVerdict::kRunning;
    if (same_files(line.files, recorded)) return;
    const FileResult appended = AppendRunRecord(run.RecordPath, line);
    if (!appended) {
      ReportLine(report, WriteFileError(run.RecordPath, appended));
      progress_failed = true;
      return;
    }
    recorded = line.files;
  };
  // The hook holds this call's own values: it goes with them.
  struct HookEnd {
    RunReport& report;
    ~HookEnd() { report.files_made = nullptr; }
  } hook_end{report};
  const std::vector<PlanStep> plan = RunPlan(run);
  std::vector<StepEnd> ends(plan.size());
  RunPlanSteps(plan, false, ends, report);
  if (ends[0].result == StepResult::kSucceeded) report.backup_size = ends[0].size;
  // The log's archiving comes after the closing block, so a stop or a
  // failed console by then leaves it out too; it goes to the log even when
  // the console is what failed.
  if (RunMustStop(report)) ReportLine(report, StoppedLine(plan, ends, StopSignal()));
  ReportFinish(report);
  RunPlanSteps(plan, true, ends, report);
  // A log that misses a line does not tell all the run did.
  if (report.log_failed) {
    ReportLine(report, "      Error: write file " + run.RunArtifacts.LogName +
                           (report.log_error.empty() ? "" : " - " + report.log_error));
  }
  const bool record_incomplete = !started || progress_failed;
  TaskResult result = JudgeRun(plan, ends, report.log_failed || record_incomplete, StopSignal(),
                               report.console_error != nullptr);
  if (record_incomplete && result.verdict == RunVerdict::kFailed &&
      result.reason == "log incomplete") {
    result.reason = "record incomplete";
  }
  // Only a good run is copied elsewhere; its copies are recorded with it,
  // also those made before one failed, so that Keep can remove them.
  CopyOutcome copy;
  const bool copy_asked = CopyKindOf(settings.CopyTo) != CopyKind::kNone;
  if (copy_asked && result.verdict == RunVerdict::kGood) {
    copy = CopyRunFiles(run, report);
    report.copy_made = !copy.failed && !RunMustStop(report);
    // A stop during the copy is what ended it, whatever rclone then said.
    if (RunMustStop(report)) {
      result = StoppedAfterVerdict(result, StopSignal(), report.console_error != nullptr);
      result.verdict = RunVerdict::kStopped;
    } else if (copy.failed) {
      result.verdict = RunVerdict::kFailed;
      result.reason = "copy: " + copy.reason;
      result.exit_code = 3;
    }
  }
  // A restore proves that the file it reads is the run's by its SHA-256:
  // the record holds it for that one file of a good run, taken from its
  // copy where one was made, else read once more here.
  std::string restorable_sha;
  if (result.verdict == RunVerdict::kGood) {
    const RunRecordEntry now = RunRecordOf(run, report.Folder);
    const RecordedFile* restorable = RestorableFileOf(now);
    if (restorable != nullptr) {
      for (const RecordedCopy& made : copy.copies) {
        if (made.name == restorable->name && made.size == restorable->size) {
          restorable_sha = made.sha256;
        }
      }
      uint64_t size = 0;
      std::string why;
      if (restorable_sha.empty() &&
          (!HashFileIn(report.Folder, restorable->name, size, restorable_sha, why) ||
           size != restorable->size)) {
        restorable_sha.clear();
      }
    }
  }
  const auto record_of = [&run, &report, &settings, &copy, &restorable_sha]() {
    RunRecordEntry line = RunRecordOf(run, report.Folder);
    const RecordedFile* restorable = RestorableFileOf(line);
    for (RecordedFile& file : line.files) {
      if (&file == restorable) file.sha256 = restorable_sha;
    }
    if (!copy.copies.empty()) {
      line.copy_target = settings.CopyTo;
      line.copies = copy.copies;
    }
    return line;
  };

  entry = record_of();
  entry.verdict = result.verdict;
  entry.reason = result.reason;
  entry.exit_code = result.exit_code;
  // A record whose lock another process held past its time at the start is
  // not waited for again: the run's verdict is not recorded.
  if (started.busy) return result;
  // Without its verdict in the record the run counts for nothing: it is
  // never kept in place of an older one, and its Keep does not run.
  const FileResult verdict = AppendRunRecord(run.RecordPath, entry);
  if (!verdict) {
    ReportLine(report, WriteFileError(run.RecordPath, verdict));
    if (result.verdict == RunVerdict::kGood) {
      result.verdict = RunVerdict::kFailed;
      result.reason = "record not written";
      result.exit_code = 3;
    }
    return result;
  }
  if (result.verdict != RunVerdict::kGood) return result;
  // Keep comes last, when all the run did is known and recorded good.
  KeepNewestRuns(run, entry, report);
  // A stop or a failed console during Keep leaves the run good; the record
  // takes the code the process now ends with.
  if (RunMustStop(report)) {
    result = StoppedAfterVerdict(result, StopSignal(), report.console_error != nullptr);
    entry = record_of();
    entry.verdict = result.verdict;
    entry.reason = result.reason;
    entry.exit_code = result.exit_code;
    const FileResult again = AppendRunRecord(run.RecordPath, entry);
    if (!again) ReportLine(report, WriteFileError(run.RecordPath, again));
  }
  return result;
}
