#include "backup.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "outcome.h"
#include "platform.h"
#include "program.h"
#include "progress.h"
#include "report.h"
#include "retention.h"
#include "run_process.h"

namespace {

bool On(int32_t flag) { return flag >= 1; }

// How long the runner waits before the run looks again (progress, the
// end of one of two tools).
const int kWaitSliceMs = 100;

// A gbak step: "-b" or "-c", and the wording of its error lines.
struct GbakStep {
  const char* mode;
  const char* what;  // "save " or "restore "
};
const GbakStep kSave = {"-b", "save "};
const GbakStep kRestore = {"-c", "restore "};

ToolCall GbakCall(const GbakStep& step, const std::string& from, const std::string& to) {
  return ToolCall{ToolPaths.fullName_gbak_exe,
                  {step.mode, from, to, "-user", TaskSettings.User, "-pas", TaskSettings.Password},
                  std::string()};
}

// The archive call for one file. Where the archiver keeps the paths it is
// given, it starts in the archive's folder and gets bare names, so that
// the archive holds the files by their own names, as it does elsewhere.
ToolCall ArchiveCall(const std::string& file) {
  const std::string& archive = RunArtifacts.ArchiveName;
  if (!kArchiverStoresPaths) {
    return ToolCall{ToolPaths.fullName_wzzip_exe, {archive, file}, std::string()};
  }
  const auto folder_end = [](const std::string& path) {
    const std::string::size_type last = path.rfind(kPathDelimiter);
    return last == std::string::npos ? 0 : last + 1;
  };
  return ToolCall{ToolPaths.fullName_wzzip_exe,
                  {archive.substr(folder_end(archive)), file.substr(folder_end(file))},
                  archive.substr(0, folder_end(archive))};
}

// The archive as a file that a step writes.
ProgressTarget ArchiveWritten() {
  return ProgressTarget{"archive", RunArtifacts.ArchiveName, true};
}

// Runs a tool that writes `output`, with its progress shown on a terminal.
ToolResult RunShowingProgress(const ToolCall& call, const ProgressTarget& output,
                              const std::function<void(const std::string&)>& on_line) {
  StartProgress({output});
  const ToolResult result = RunAndWait(call, on_line, UpdateProgress);
  EndProgress();
  return result;
}

// Runs a tool that writes `output` and whose output belongs to the report.
ToolResult RunReported(const ToolCall& call, const ProgressTarget& output) {
  return RunShowingProgress(call, output, ReportToolLine);
}

// Removes what a failed gbak step of this run left at `file`: it can be
// neither restored nor opened, and would only fill the disk.
void DiscardPartial(const std::string& file) {
  if (FileExists(file)) DeleteReported(file);
}

// Judges a gbak step that has ended: it succeeded only when the tool was
// started, ended with exit code 0 and left `output` with a size above 0.
bool JudgeGbak(const GbakStep& step, const ToolResult& result, const std::string& output) {
  // A tool whose end nobody knows may have written a good file: it stays.
  if (!result.started || result.end.kind == ToolEndKind::kUnknown) {
    ReportLine(std::string("      Error for ") + step.what + ": unknown");
    return false;
  }
  if (!ToolSucceeded(result.end)) {
    ReportLine(std::string("      Error for ") + step.what + ": " + ToolEndText(result.end));
    DiscardPartial(output);
    return false;
  }
  const uint64_t size = FileSizeOf(output);
  if (size == 0) {
    ReportLine("      Error: create file " + output + " size=0");
    DiscardPartial(output);
    return false;
  }
  ReportLine("      file: " + output + " size=" + std::to_string(size));
  return true;
}

// Reports an archive step's end: a tool that could not be started, a
// failing exit code, or the archive's size.
void JudgeArchive(const ToolResult& result) {
  if (!result.started) {
    ReportLine("      Error for ZIP: unknown");
  } else if (!ToolSucceeded(result.end)) {
    ReportLine("      Error for ZIP: " + ToolEndText(result.end));
  } else {
    ReportLine("      file: " + RunArtifacts.ArchiveName +
               " size=" + std::to_string(FileSizeOf(RunArtifacts.ArchiveName)));
  }
}

bool ArchiverMissing() {
  if (FileExists(ToolPaths.fullName_wzzip_exe)) return false;
  ReportLine("      Error for ZIP: wzzip - not found", "      Error ZIP: wzzip - not found");
  return true;
}

void ReportRestoreStart() {
  ReportLine("   Restore: " + RunArtifacts.BaseName + " -> " + RunArtifacts.RestoreName);
}

// Only a database that this run creates proves the backup: a file that is
// already there is never taken for the restore's result, nor overwritten.
bool RestoreTargetTaken() {
  if (!FileExists(RunArtifacts.RestoreName)) return false;
  ReportLine("      Error: file exists " + RunArtifacts.RestoreName);
  return true;
}

bool RestoreCheck() {
  const RunArtifactsRec& names = RunArtifacts;
  ReportRestoreStart();
  if (RestoreTargetTaken()) return false;
  return JudgeGbak(kRestore,
                   RunReported(GbakCall(kRestore, names.BaseName, names.RestoreName),
                               {"restore", names.RestoreName}),
                   names.RestoreName);
}

// Waits for a tool that is still running before an error goes on, so that
// no tool outlives the program.
void WaitQuietly(ToolRun& run) {
  while (!PumpTools({&run}, kWaitSliceMs, nullptr)) {
  }
}

// The archiving of the backup and the restore check both only read the
// backup, so they run side by side. The report stays what one after the
// other gives: the archive step's lines first, then the restore's, whose
// lines are held back until the archive step's are out.
bool ArchiveBackupWhileRestoring() {
  const RunArtifactsRec& names = RunArtifacts;
  // Steps that start no tool, or only one, keep their order.
  if (!FileExists(ToolPaths.fullName_wzzip_exe) || FileExists(names.RestoreName)) {
    AddToArchive(names.BaseName);
    return RestoreCheck();
  }
  ReportLine("   ZIP: " + names.BaseName + " -> " + names.ArchiveName);
  // Before the tools start, so that a working copy of theirs is new.
  StartProgress({ArchiveWritten(), {"restore", names.RestoreName}});
  ToolRun archive;
  if (!StartTool(ArchiveCall(names.BaseName), archive)) {
    EndProgress();
    JudgeArchive(ToolResult());
    return RestoreCheck();
  }
  ToolRun restore;
  const bool restore_started =
      StartTool(GbakCall(kRestore, names.BaseName, names.RestoreName), restore);
  if (!restore_started) StopProgressOf(names.RestoreName);
  std::vector<std::string> held;
  bool holding = true;
  const ToolLineSink sink = [&held, &holding](size_t tool, const std::string& line) {
    if (tool == 1 && holding) {
      held.push_back(line);
    } else {
      ReportToolLine(line);
    }
  };
  try {
    while (archive.running) {
      PumpTools({&archive, &restore}, kWaitSliceMs, sink);
      UpdateProgress();
    }
    StopProgressOf(names.ArchiveName);
    JudgeArchive(ToolResult{true, archive.end});
    ReportRestoreStart();
    for (const std::string& line : held) ReportToolLine(line);
    holding = false;
    ToolResult result;
    if (restore_started) {
      while (!PumpTools({&restore}, kWaitSliceMs, sink)) UpdateProgress();
      result = ToolResult{true, restore.end};
    }
    EndProgress();
    return JudgeGbak(kRestore, result, names.RestoreName);
  } catch (...) {
    EndProgress();
    // PumpTools waits for its tools itself; a failed report line between
    // the waits leaves the restore to be waited for here.
    WaitQuietly(archive);
    WaitQuietly(restore);
    throw;
  }
}

// The steps between the opening and the closing block; returns at the
// first failure that ends the run.
void RunSteps() {
  const RunArtifactsRec& names = RunArtifacts;
  if (!JudgeGbak(kSave,
                 RunReported(GbakCall(kSave, TaskSettings.NameDB_full, names.BaseName),
                             {"backup", names.BaseName}),
                 names.BaseName)) {
    return;
  }
  const bool archive_backup = !On(TaskSettings.DelTmpFile) && On(TaskSettings.ZIP);
  if (!On(TaskSettings.Restore)) {
    if (archive_backup) AddToArchive(names.BaseName);
    return;
  }
  const bool restored = archive_backup ? ArchiveBackupWhileRestoring() : RestoreCheck();
  if (!restored) return;
  if (On(TaskSettings.ZIP)) AddToArchive(names.RestoreName);
  if (On(TaskSettings.DelTmpFile)) DeleteReported(names.BaseName);
}

}  // namespace

void AddToArchive(const std::string& file) {
  ReportLine("   ZIP: " + file + " -> " + RunArtifacts.ArchiveName);
  if (ArchiverMissing()) return;
  JudgeArchive(RunReported(ArchiveCall(file), ArchiveWritten()));
}

void RunBackup() {
  ReportStart();
  RunSteps();
  if (TaskOutcome == RunOutcome::kNormal) KeepNewestRuns(TaskSettings.Keep);
  ReportFinish();
  // The report is closed, so the archived log holds it whole; this last
  // step is not reported, and its tool's output reaches the console only.
  if (On(TaskSettings.ZIP)) {
    RunShowingProgress(ArchiveCall(RunArtifacts.LogName), ArchiveWritten(),
                       [](const std::string& line) { WriteConsoleLine(line); });
  }
}
