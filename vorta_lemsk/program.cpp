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
  const auto write = [](const char* key, const std::string& value) {
    WriteSettingText(SettingsPath, kAbout, key, value);
  };
  write("PRG", kProgramName);
  write("Version", "1.00  (27.04.2006)");
  write("Status", "Freeware");
  write("Author", "Kelvatorn");
  write("(c)", "2006 Kelvatorn");
  write("http://", "vorta-lemsk.example.org");
  write("NameEXE", ExecutablePath());
  write("EXEC_last", NowDateTimeText());
}

void LoadToolPaths() {
  ToolPaths.fullName_gbak_exe =
      ReadSettingText(SettingsPath, kCommon, "fullName_gbak_exe", ToolPaths.fullName_gbak_exe);
  WriteSettingText(SettingsPath, kCommon, "fullName_gbak_exe", ToolPaths.fullName_gbak_exe);
  ToolPaths.fullName_wzzip_exe =
      ReadSettingText(SettingsPath, kCommon, "fullName_wzzip_exe", ToolPaths.fullName_wzzip_exe);
  WriteSettingText(SettingsPath, kCommon, "fullName_wzzip_exe", ToolPaths.fullName_wzzip_exe);
}

void PrintUsage() {
  WriteConsoleLine("");
  WriteConsoleLine("Execution : ");
  WriteConsoleLine("   vorta_lemsk NameTask");
  WriteConsoleLine("     set in INI-file");
}

void WriteTaskTemplate() {
  WriteSettingInt(SettingsPath, kTemplate, "Active", 1);
  WriteSettingText(SettingsPath, kTemplate, "NameDB_full", kExampleDatabase);
  WriteSettingText(SettingsPath, kTemplate, "NameDir_dest", "");
  WriteSettingText(SettingsPath, kTemplate, "User", "");
  WriteSettingText(SettingsPath, kTemplate, "Password", "");
  WriteSettingText(SettingsPath, kTemplate, "fn_prefx", "");
  WriteSettingInt(SettingsPath, kTemplate, "Restore", 1);
  WriteSettingInt(SettingsPath, kTemplate, "ZIP", 0);
  WriteSettingInt(SettingsPath, kTemplate, "DelTmpFile", 0);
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
