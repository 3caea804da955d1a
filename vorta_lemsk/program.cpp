#include "program.h"

#include <exception>
#include <ios>
#include <stdexcept>

#include "artifacts.h"
#include "backup.h"
#include "clock.h"
#include "console.h"
#include "outcome.h"
#include "platform.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task.h"

std::string ProgramDir;
std::string SettingsPath;
ToolPathsRec ToolPaths{kDefaultGbakPath, kDefaultArchiverPath};
std::string TaskName;
TaskSettingsRec TaskSettings;
RunArtifactsRec RunArtifacts;

namespace {

const char* const kSettingsFileName = "vorta_lemsk.ini";
const char* const kConfigFileName = "vorta_lemsk.cfg";
const char* const kAbout = "ABOUT";
const char* const kCommon = "COMMON";
const char* const kTemplate = "Example_Task";

// The last resort after an error nothing else handles: the console itself
// may be what failed, so a failure of this write is ignored.
void ReportUnhandled(const std::string& kind, std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  try {
    WriteConsoleLine("Unhandled error (" + kind + "): " + text);
  } catch (const std::exception&) {
  }
}

void RunTask(const std::string& argument) {
  TaskName = TrimmedCopy(argument);
  if (TaskName.empty()) {
    ShowTaskError();
    return;
  }
  // A section name with these could not be found again: every run would
  // add stray sections, and a line break could write into another one.
  if (TaskName.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos) {
    ShowTaskError("   NameTask is not valid");
    return;
  }
  if (!PrepareTask(TaskName)) {
    TaskOutcome = RunOutcome::kNotRun;
    return;
  }
  RunArtifacts =
      FormRunArtifacts(TaskSettings.NameDB_full, TaskSettings.NameDir_dest, TaskSettings.fn_prefx);
  RunBackup();
}

}  // namespace

std::string ConfigPath() { return ProgramDir + kConfigFileName; }

void RecordAbout() {
  SettingsGroup about = StartSettingsGroup(SettingsPath, kAbout);
  GroupWriteText(about, "PRG", kProgramName);
  GroupWriteText(about, "Version", "1.00  (27.04.2006)");
  GroupWriteText(about, "Status", "Freeware");
  GroupWriteText(about, "Author", "Kelvatorn");
  GroupWriteText(about, "(c)", "2006 Kelvatorn");
  GroupWriteText(about, "http://", "vorta-lemsk.example.org");
  GroupWriteText(about, "NameEXE", ExecutablePath());
  GroupWriteText(about, "EXEC_last", NowDateTimeText());
  FinishSettingsGroup(about);
}

void LoadToolPaths() {
  // Read and written back under one hold of the settings lock, so that no
  // other run's write falls between a path read and its write-back. Neither
  // key's write changes what the other reads.
  SettingsGroup common = StartSettingsGroup(SettingsPath, kCommon);
  ToolPaths.fullName_gbak_exe =
      GroupReadText(common, "fullName_gbak_exe", ToolPaths.fullName_gbak_exe);
  ToolPaths.fullName_wzzip_exe =
      GroupReadText(common, "fullName_wzzip_exe", ToolPaths.fullName_wzzip_exe);
  GroupWriteText(common, "fullName_gbak_exe", ToolPaths.fullName_gbak_exe);
  GroupWriteText(common, "fullName_wzzip_exe", ToolPaths.fullName_wzzip_exe);
  FinishSettingsGroup(common);
}

void PrintUsage() {
  WriteConsoleLine("");
  WriteConsoleLine("Execution : ");
  WriteConsoleLine("   vorta_lemsk NameTask");
  WriteConsoleLine("     set in INI-file");
}

void WriteTaskTemplate() {
  SettingsGroup example = StartSettingsGroup(SettingsPath, kTemplate);
  GroupWriteInt(example, "Active", 1);
  GroupWriteText(example, "NameDB_full", kExampleDatabase);
  GroupWriteText(example, "NameDir_dest", "");
  GroupWriteText(example, "User", "");
  GroupWriteText(example, "Password", "");
  GroupWriteText(example, "fn_prefx", "");
  GroupWriteInt(example, "Restore", 1);
  GroupWriteInt(example, "ZIP", 0);
  GroupWriteInt(example, "DelTmpFile", 0);
  FinishSettingsGroup(example);
}

void ShowTaskError(const std::string& detail) {
  // Every error block means the task did not run.
  TaskOutcome = RunOutcome::kNotRun;
  WriteConsoleLine("");
  WriteConsoleLine("Error in : vorta_lemsk " + TaskName);
  if (!detail.empty()) WriteConsoleLine(detail);
  WriteConsoleLine("");
}

int RunProgram() {
  try {
    ProgramDir = FolderPart(ExecutablePath());
    SettingsPath = ProgramDir + kSettingsFileName;
    RecordAbout();
    LoadToolPaths();
    const std::vector<std::string> items = ProgramArguments();
    if (items.empty()) {
      PrintUsage();
      WriteTaskTemplate();
    } else {
      RunTask(items[0]);
    }
    return ExitCodeFor(TaskOutcome, ExitCodesRequested());
  } catch (const std::ios_base::failure& e) {
    ReportUnhandled("console I/O", e.what());
  } catch (const std::runtime_error& e) {
    ReportUnhandled("settings", e.what());
  } catch (const std::exception& e) {
    ReportUnhandled("internal", e.what());
  }
  return 1;
}
