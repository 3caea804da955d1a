#include "backup.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_util.h"
#include "fs.h"
#include "locked_file.h"
#include "outcome.h"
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
// reaches gbak through its environment.
ToolCall GbakCall(const RunContext& run, const char* mode, const std::string& from,
                  const std::string& to) {
  const TaskSettingsRec& settings = run.TaskSettings;
  return ToolCall{run.ToolPaths.fullName_gbak_exe,
                  {mode, from, to, "-user", settings.User},
                  std::string(),
                  {EnvironmentChange{kPasswordVariable, settings.Password}}};
}

// The archive call for one file. Where the archiver keeps the paths it is
// given, it starts in the archive's folder and gets bare names, so that
// the archive holds the files by their own names, as it does elsewhere.
// It never gets a password, not even one this program was started with.
ToolCall ArchiveCall(const RunContext& run, const std::string& file) {
  const std::string& archive = run.RunArtifacts.ArchiveName;
  const std::string& archiver = run.ToolPaths.fullName_wzzip_exe;
  const std::vector<EnvironmentChange> environment = {
      EnvironmentChange{kPasswordVariable, std::string(), true}};
  if (!kArchiverStoresPaths) return ToolCall{archiver, {archive, file}, std::string(), environment};
  // Split as the file system splits: a colon may stand in a file's name.
  const std::string delimiter(1, kPathDelimiter);
  const PathParts archive_parts = SplitPath(archive, delimiter.c_str());
  return ToolCall{archiver,
                  {archive_parts.name, SplitPath(file, delimiter.c_str()).name},
                  archive_parts.folder,
                  environment};
}

// The names of the steps that the settings call for, in the order they
// run, as a stopped run's report names them: "save", "ZIP" (the backup),
// "restore", "ZIP" (the restored database), "delete" (the backup), "ZIP"
// (the log).
std::vector<std::string> PlannedSteps(const TaskSettingsRec& settings) {
  std::vector<std::string> names = {"save"};
  if (!On(settings.DelTmpFile) && On(settings.ZIP)) names.push_back("ZIP");
  if (On(settings.Restore)) {
    names.push_back("restore");
    if (On(settings.ZIP)) names.push_back("ZIP");
    if (On(settings.DelTmpFile)) names.push_back("delete");
  }
  if (On(settings.ZIP)) names.push_back("ZIP");
  return names;
}

// The line of a run that stopped before its last step: why, and which
// steps did not run, each name once and in the order "save", "restore",
// "ZIP", "delete" ("   Stopped: signal 15 - not run: restore, ZIP"). Each
// step starts only after the ones planned before it, so those not run are
// the plan's tail.
std::string StoppedLine(const std::vector<std::string>& planned, size_t steps_run) {
  // A stop signal decides how the process ends, so it is the cause given.
  std::string line = "   Stopped: ";
  line += StopSignal() != 0 ? "signal " + std::to_string(StopSignal()) : "console";
  const char* const kOrder[] = {"save", "restore", "ZIP", "delete"};
  const char* glue = " - not run: ";
  for (const char* name : kOrder) {
    if (std::find(
            planned.begin() + static_cast<std::ptrdiff_t>(std::min(steps_run, planned.size())),
            planned.end(), name) == planned.end()) {
      continue;
    }
    line += glue;
    line += name;
    glue = ", ";
  }
  return line;
}

// The steps between the opening and the closing block; returns false when
// one of them failed or the run stopped before its end. `steps_run` counts
// the steps that ran, in the order of PlannedSteps.
bool RunTaskSteps(const RunContext& run, RunReport& report, size_t& steps_run) {
  const TaskSettingsRec& settings = run.TaskSettings;
  const RunArtifactsRec& names = run.RunArtifacts;
  const auto succeeded = [](StepResult result) { return result == StepResult::kSucceeded; };
  const auto counted = [&steps_run](StepResult result) {
    if (result != StepResult::kNotRun) ++steps_run;
    return result;
  };

  if (!succeeded(counted(RunStep(SaveStep(run), report)))) return false;
  report.backup_size = FileSizeIn(report.Folder, NameWithin(report.Folder, names.BaseName));
  const bool archive_backup = !On(settings.DelTmpFile) && On(settings.ZIP);
  if (!On(settings.Restore)) {
    return !archive_backup || succeeded(counted(RunStep(ArchiveStep(run, names.BaseName), report)));
  }
  // The archiving of the backup and the restore check both only read the
  // backup, so they run side by side. The program's own writer also starts
  // on the restored database as soon as the restore check has ended well,
  // while the backup's entry may still be written; its entry follows the
  // backup's.
  std::vector<Step> steps;
  if (archive_backup) steps.push_back(ArchiveStep(run, names.BaseName));
  const size_t restore = steps.size();
  steps.push_back(RestoreStep(run));
  const bool overlap = On(settings.ZIP) && run.Archiver.builtin;
  if (overlap) {
    Step restored = ArchiveStep(run, names.RestoreName);
    restored.start_after = static_cast<int>(restore);
    restored.write_after = archive_backup ? 0 : -1;
    steps.push_back(restored);
  }
  std::vector<StepResult> results = RunSteps(steps, report);
  for (StepResult& result : results) result = counted(result);
  if (!succeeded(results[restore])) return false;
  bool all_succeeded = succeeded(results.front());
  if (overlap) {
    all_succeeded = succeeded(results.back()) && all_succeeded;
  } else if (On(settings.ZIP)) {
    all_succeeded =
        succeeded(counted(RunStep(ArchiveStep(run, names.RestoreName), report))) && all_succeeded;
  }
  if (On(settings.DelTmpFile)) {
    if (RunMustStop(report)) return false;
    ++steps_run;
    all_succeeded = DeleteReported(report, names.BaseName) && all_succeeded;
  }
  return all_succeeded;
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

RunOutcome RunBackup(const RunContext& run, RunReport& report) {
  CatchStopSignals();
  const TaskSettingsRec& settings = run.TaskSettings;
  // The run has its names: from now on the record knows of it, and a run
  // killed from here on stays "started", never counted and never removed.
  RunRecordEntry entry = RunRecordOf(run, report.Folder);
  std::string record_failure;
  // A record whose lock another process held past its time is not waited
  // for again at the end: the run goes on and its verdict is not recorded.
  const bool record_busy =
      !AppendRunRecord(run.RecordPath, entry, &record_failure) && record_failure == kLockedFileBusy;
  ReportStart(report, run.TaskName, settings.NameDB_full, run.RunArtifacts.BaseName);
  size_t steps_run = 0;
  bool succeeded = RunTaskSteps(run, report, steps_run);
  // The log's archiving comes after the closing block, so a stop or a
  // failed console by then leaves it out too; it goes to the log even when
  // the console is what failed.
  if (RunMustStop(report)) {
    ReportLine(report, StoppedLine(PlannedSteps(settings), steps_run));
  }
  ReportFinish(report);
  // The report is closed, so the archived log holds it whole. This last
  // step has no header and reports only a failure, on the console.
  if (On(settings.ZIP) && !RunMustStop(report)) {
    Step log = ArchiveStep(run, run.RunArtifacts.LogName);
    log.header.clear();
    log.report_success = false;
    succeeded = RunStep(log, report) == StepResult::kSucceeded && succeeded;
  }
  // A log that misses a line does not tell all the run did.
  if (report.log_failed) {
    ReportLine(report, "      Error: write file " + run.RunArtifacts.LogName);
    succeeded = false;
  }
  const RunOutcome outcome = succeeded ? RunOutcome::kNormal : RunOutcome::kStepFailed;

  entry = RunRecordOf(run, report.Folder);
  if (StopSignal() != 0) {
    entry.verdict = RunVerdict::kStopped;
    entry.reason = "signal " + std::to_string(StopSignal());
    entry.exit_code = 128 + StopSignal();
  } else if (report.console_error) {
    entry.verdict = RunVerdict::kStopped;
    entry.reason = "console";
    entry.exit_code = 1;
  } else if (!succeeded) {
    entry.verdict = RunVerdict::kFailed;
    entry.reason = report.log_failed ? "log incomplete" : "step failed";
    entry.exit_code = ExitCodeFor(outcome, true);
  } else {
    entry.verdict = RunVerdict::kGood;
    entry.exit_code = ExitCodeFor(outcome, true);
  }
  // Without its verdict in the record the run counts for nothing: it is
  // never kept in place of an older one, and its Keep does not run.
  if (record_busy || !AppendRunRecord(run.RecordPath, entry, &record_failure)) {
    ReportLine(report, "      Error: write file " + run.RecordPath +
                           (record_failure.empty() ? "" : " - " + record_failure));
    return RunOutcome::kStepFailed;
  }
  report.recorded_good = entry.verdict == RunVerdict::kGood;
  // Keep comes last, when all the run did is known and recorded good.
  if (report.recorded_good) KeepNewestRuns(run, entry, report);
  return outcome;
}
