#include "backup.h"

#include <cstdint>

#include "file_util.h"
#include "fs.h"
#include "outcome.h"
#include "program.h"
#include "report.h"
#include "retention.h"
#include "run_process.h"

namespace {

bool On(int32_t flag) { return flag >= 1; }

// The tool's path is quoted so that blanks in it reach the system whole;
// every other piece goes in as it stands.
std::string ToolLine(const std::string& tool, const std::string& rest) {
  return "\"" + tool + "\"" + rest;
}

std::string GbakLine(const char* mode, const std::string& from, const std::string& to) {
  return ToolLine(ToolPaths.fullName_gbak_exe, std::string(" ") + mode + " " + from + " " + to +
                                                   " -user " + TaskSettings.User + " -pas " +
                                                   TaskSettings.Password);
}

std::string ArchiveLine(const std::string& file) {
  return ToolLine(ToolPaths.fullName_wzzip_exe, " " + RunArtifacts.ArchiveName + " " + file);
}

// Reports the size of a file a tool was to write; false (after the error
// line) when the file is missing or empty.
bool ReportCreated(const std::string& file) {
  const uint64_t size = FileSizeOf(file);
  if (size == 0) {
    ReportLine("      Error: create file " + file + " size=0");
    return false;
  }
  ReportLine("      file: " + file + " size=" + std::to_string(size));
  return true;
}

// The steps between the opening and the closing block; returns at the
// first failure that ends the run.
void RunSteps() {
  const RunArtifactsRec& names = RunArtifacts;
  if (!RunAndWait(GbakLine("-b", TaskSettings.NameDB_full, names.BaseName))) {
    ReportLine("      Error for save : unknown");
    return;
  }
  if (!ReportCreated(names.BaseName)) return;
  if (!On(TaskSettings.DelTmpFile) && On(TaskSettings.ZIP)) AddToArchive(names.BaseName);

  if (!On(TaskSettings.Restore)) return;
  ReportLine("   Restore: " + names.BaseName + " -> " + names.RestoreName);
  // Only a database that this run creates proves the backup: a file that
  // is already there is never taken for the restore's result.
  if (FileExists(names.RestoreName)) {
    ReportLine("      Error: create file " + names.RestoreName + " size=0");
    return;
  }
  if (!RunAndWait(GbakLine("-c", names.BaseName, names.RestoreName))) {
    ReportLine("      Error for restore : unknown");
    return;
  }
  if (!ReportCreated(names.RestoreName)) return;
  if (On(TaskSettings.ZIP)) AddToArchive(names.RestoreName);
  if (On(TaskSettings.DelTmpFile)) {
    ReportLine("   Delete: " + names.BaseName);
    if (!RemoveFile(names.BaseName)) ReportLine("      Error: delete file " + names.BaseName);
  }
}

}  // namespace

void AddToArchive(const std::string& file) {
  ReportLine("   ZIP: " + file + " -> " + RunArtifacts.ArchiveName);
  if (!FileExists(ToolPaths.fullName_wzzip_exe)) {
    ReportLine("      Error for ZIP: wzzip - not found", "      Error ZIP: wzzip - not found");
    return;
  }
  if (!RunAndWait(ArchiveLine(file))) {
    ReportLine("      Error for ZIP: unknown");
    return;
  }
  ReportLine("      file: " + RunArtifacts.ArchiveName +
             " size=" + std::to_string(FileSizeOf(RunArtifacts.ArchiveName)));
}

void RunBackup() {
  ReportStart();
  RunSteps();
  if (TaskOutcome == RunOutcome::kNormal) KeepNewestRuns(TaskSettings.Keep);
  ReportFinish();
  // The report is closed, so the archived log holds it whole; this last
  // step is not reported.
  if (On(TaskSettings.ZIP)) RunAndWait(ArchiveLine(RunArtifacts.LogName));
}
