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
#include "report.h"
#include "run_process.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task.h"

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

// Runs the task named by `argument`; returns the outcome of a normal end.
// A stop signal ends the process once the report is closed, and a console
// that failed during the run is the run's unhandled error.
RunOutcome RunTask(const ProgramFilesRec& files, const ToolPathsRec& tool_paths,
                   const std::string& argument) {
  RunContext run;
  run.TaskName = TrimmedCopy(argument);
  if (run.TaskName.empty()) {
    ShowTaskError(run.TaskName);
    return RunOutcome::kNotRun;
  }
  // A section name with these could not be found again: every run would
  // add stray sections, and a line break could write into another one.
  if (run.TaskName.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos) {
    ShowTaskError(run.TaskName, "   NameTask is not valid");
    return RunOutcome::kNotRun;
  }
  run.ToolPaths = tool_paths;
  if (!PrepareTask(files, run.TaskName, run.ToolPaths, run.TaskSettings)) {
    return RunOutcome::kNotRun;
  }
  const TaskSettingsRec& settings = run.TaskSettings;
  run.RunArtifacts =
      FormRunArtifacts(settings.NameDB_full, settings.NameDir_dest, settings.fn_prefx);
  RunReport report;
  report.LogName = run.RunArtifacts.LogName;
  const RunOutcome outcome = RunBackup(run, report);
  if (StopSignal() != 0) EndByStopSignal(StopSignal());
  if (report.console_error) std::rethrow_exception(report.console_error);
  return outcome;
}

}  // namespace

ProgramFilesRec ProgramFilesOf(const std::string& executable_path) {
  ProgramFilesRec files;
  files.ProgramDir = FolderPart(executable_path);
  files.SettingsPath = files.ProgramDir + kSettingsFileName;
  files.ConfigPath = files.ProgramDir + kConfigFileName;
  return files;
}

void RecordAbout(const std::string& settings_path) {
  const auto write = [&settings_path](const char* key, const std::string& value) {
    WriteSettingText(settings_path, kAbout, key, value);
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

ToolPathsRec LoadToolPaths(const std::string& settings_path) {
  ToolPathsRec tools;
  tools.fullName_gbak_exe =
      ReadSettingText(settings_path, kCommon, "fullName_gbak_exe", kDefaultGbakPath);
  WriteSettingText(settings_path, kCommon, "fullName_gbak_exe", tools.fullName_gbak_exe);
  tools.fullName_wzzip_exe =
      ReadSettingText(settings_path, kCommon, "fullName_wzzip_exe", kDefaultArchiverPath);
  WriteSettingText(settings_path, kCommon, "fullName_wzzip_exe", tools.fullName_wzzip_exe);
  return tools;
}

void PrintUsage() {
  WriteConsoleLine("");
  WriteConsoleLine("Execution : ");
  WriteConsoleLine("   vorta_lemsk NameTask");
  WriteConsoleLine("     set in INI-file");
}

void WriteTaskTemplate(const std::string& settings_path) {
  WriteSettingInt(settings_path, kTemplate, "Active", 1);
  WriteSettingText(settings_path, kTemplate, "NameDB_full", kExampleDatabase);
  WriteSettingText(settings_path, kTemplate, "NameDir_dest", "");
  WriteSettingText(settings_path, kTemplate, "User", "");
  WriteSettingText(settings_path, kTemplate, "Password", "");
  WriteSettingText(settings_path, kTemplate, "fn_prefx", "");
  WriteSettingInt(settings_path, kTemplate, "Restore", 1);
  WriteSettingInt(settings_path, kTemplate, "ZIP", 0);
  WriteSettingInt(settings_path, kTemplate, "DelTmpFile", 0);
}

void ShowTaskError(const std::string& task_name, const std::string& detail) {
  WriteConsoleLine("");
  WriteConsoleLine("Error in : vorta_lemsk " + task_name);
  if (!detail.empty()) WriteConsoleLine(detail);
  WriteConsoleLine("");
}

int RunProgram() {
  try {
    const ProgramFilesRec files = ProgramFilesOf(ExecutablePath());
    RecordAbout(files.SettingsPath);
    const ToolPathsRec tool_paths = LoadToolPaths(files.SettingsPath);
    const std::vector<std::string> items = ProgramArguments();
    RunOutcome outcome = RunOutcome::kNormal;
    if (items.empty()) {
      PrintUsage();
      WriteTaskTemplate(files.SettingsPath);
    } else {
      outcome = RunTask(files, tool_paths, items[0]);
    }
    return ExitCodeFor(outcome, ExitCodesRequested(files.ConfigPath));
  } catch (const std::ios_base::failure& e) {
    ReportUnhandled("console I/O", e.what());
  } catch (const std::runtime_error& e) {
    ReportUnhandled("settings", e.what());
  } catch (const std::exception& e) {
    ReportUnhandled("internal", e.what());
  }
  return 1;
}
