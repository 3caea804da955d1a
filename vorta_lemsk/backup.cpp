#include "backup.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fs.h"
#include "path.h"
#include "platform.h"
#include "retention.h"
#include "run_process.h"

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

// The steps between the opening and the closing block; returns false when
// one of them failed or the run stopped before its end.
bool RunTaskSteps(const RunContext& run, RunReport& report) {
  const TaskSettingsRec& settings = run.TaskSettings;
  const RunArtifactsRec& names = run.RunArtifacts;
  const auto succeeded = [](StepResult result) { return result == StepResult::kSucceeded; };

  if (!succeeded(RunStep(SaveStep(run), report))) return false;
  const bool archive_backup = !On(settings.DelTmpFile) && On(settings.ZIP);
  if (!On(settings.Restore)) {
    return !archive_backup || succeeded(RunStep(ArchiveStep(run, names.BaseName), report));
  }
  // The archiving of the backup and the restore check both only read the
  // backup, so they run side by side.
  std::vector<Step> steps;
  if (archive_backup) steps.push_back(ArchiveStep(run, names.BaseName));
  steps.push_back(RestoreStep(run));
  const std::vector<StepResult> results = RunSteps(steps, report);
  if (!succeeded(results.back())) return false;
  bool all_succeeded = succeeded(results.front());
  if (On(settings.ZIP)) {
    all_succeeded =
        succeeded(RunStep(ArchiveStep(run, names.RestoreName), report)) && all_succeeded;
  }
  if (On(settings.DelTmpFile)) {
    if (RunMustStop(report)) return false;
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
  step.what = "save ";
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
  step.what = "restore ";
  return step;
}

Step ArchiveStep(const RunContext& run, const std::string& file) {
  const std::string& archive = run.RunArtifacts.ArchiveName;
  Step step;
  step.header = "   ZIP: " + file + " -> " + archive;
  step.checks = {StepCheck::kProgramPresent, StepCheck::kProgramIsProgram};
  step.call = ArchiveCall(run, file);
  step.output = ProgressTarget{"archive", archive, true};
  step.judgement = StepJudgement::kArchiveAdded;
  step.what = "ZIP";
  return step;
}

RunOutcome RunBackup(const RunContext& run, RunReport& report) {
  CatchStopSignals();
  const TaskSettingsRec& settings = run.TaskSettings;
  ReportStart(report, run.TaskName, settings.NameDB_full, run.RunArtifacts.BaseName);
  bool succeeded = RunTaskSteps(run, report);
  if (succeeded && !RunMustStop(report)) KeepNewestRuns(run, report);
  ReportFinish(report);
  // The report is closed, so the archived log holds it whole. This last
  // step has no header and reports only a failure, on the console.
  if (On(settings.ZIP) && !RunMustStop(report)) {
    Step log = ArchiveStep(run, run.RunArtifacts.LogName);
    log.header.clear();
    log.report_success = false;
    succeeded = RunStep(log, report) == StepResult::kSucceeded && succeeded;
  }
  return succeeded ? RunOutcome::kNormal : RunOutcome::kStepFailed;
}
