#include "program.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <ios>
#include <stdexcept>

#include "archiver.h"
#include "artifacts.h"
#include "backup.h"
#include "clock.h"
#include "copy.h"
#include "code_page.h"
#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "local_time.h"
#include "metrics.h"
#include "options.h"
#include "outcome.h"
#include "platform.h"
#include "report.h"
#include "run_process.h"
#include "run_record.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task.h"
#include "task_error.h"
#include "task_lock.h"

namespace {

const char* const kSettingsFileName = "vorta_lemsk.ini";
const char* const kConfigFileName = "vorta_lemsk.cfg";
const char* const kRecordFileName = "vorta_lemsk.runs";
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

// When and how a start of a task ended, for its metrics.
struct TaskStartRec {
  int64_t started_at = 0;  // seconds since the epoch
  std::chrono::steady_clock::time_point clock;
};

TaskStartRec StartOfTask() {
  return TaskStartRec{static_cast<int64_t>(std::time(nullptr)), std::chrono::steady_clock::now()};
}

// Writes the task's metrics file when vorta_lemsk.cfg names a folder for
// it, from the start's `result`; `report` is null for a task that did not
// run. A file that cannot be written is said on the console and changes
// nothing else.
void PublishMetrics(const ProgramFilesRec& files, const std::string& task_name,
                    const TaskStartRec& start, const TaskResult& result, const RunContext* run,
                    const RunReport* report) {
  const std::string folder = MetricsFolder(files.ConfigPath);
  if (folder.empty()) return;
  RunMetricsRec metrics;
  metrics.task = task_name;
  metrics.started_at = start.started_at;
  // A success for a monitor is what the run record took as good.
  metrics.good = result.verdict == RunVerdict::kGood;
  metrics.exit_code = result.exit_code;
  metrics.duration_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start.clock).count();
  if (report != nullptr) metrics.backup_size = report->backup_size;
  if (run != nullptr && report != nullptr) {
    metrics.archive_size =
        FileSizeIn(report->Folder, NameWithin(report->Folder, run->RunArtifacts.ArchiveName));
    if (CopyKindOf(run->TaskSettings.CopyTo) != CopyKind::kNone) {
      metrics.copy_made = report->copy_made ? 1 : 0;
    }
  }
  // A monitor is told what the record knows, not what an earlier metrics
  // file said: a file lost, or metrics switched on after good runs.
  bool busy = false;
  const std::vector<RunRecordEntry> runs = ReadRunRecords(files.RecordPath, &busy);
  metrics.last_success = LastSuccessOf(runs, task_name);
  metrics.last_copy = LastCopyOf(runs, task_name);
  metrics.record_read = !busy;
  LastVerifyOf(ReadDrillRecords(files.RecordPath), task_name, metrics.last_verify,
               metrics.last_verify_good);
  // The folder is checked as a destination is: whoever could change it
  // could lead this write elsewhere.
  DestFolder opened;
  std::string line;
  if (OpenMetricsFolder(folder, task_name, opened, line) != FolderCheck::kOpened) {
    WriteConsoleLine("   " + line);
    return;
  }
  const FileResult written = WriteRunMetrics(opened, metrics);
  if (!written) {
    WriteConsoleLine(WithReason(
        "   Metrics: " + folder + MetricsFileName(task_name) + " - not written", written));
  }
}

// Records a start that ended before the run had a log, so that no start
// leaves no trace, and with `publish` tells a monitor: `result` is a
// refusal (a gate's text) or an unhandled error. A record that does not
// take the line is said on the console. The metrics file is that of
// `metrics_task` (the section's spelling), or of `task_name` when it is "".
// Returns `result`.
TaskResult RecordStartWithoutRun(const ProgramFilesRec& files, const std::string& task_name,
                                 const std::string& folder, const TaskResult& result,
                                 const TaskStartRec& start, bool publish = true,
                                 const std::string& metrics_task = "") {
  RunRecordEntry entry;
  entry.task = task_name;
  entry.stamp = NowStamp();
  entry.folder = folder;
  entry.verdict = result.verdict;
  entry.reason = result.reason;
  entry.exit_code = result.exit_code;
  const FileResult appended = AppendRunRecord(files.RecordPath, entry);
  if (!appended) WriteConsoleLine(WriteFileError(files.RecordPath, appended));
  // A task without a name has no metrics file.
  if (publish && !task_name.empty()) {
    PublishMetrics(files, metrics_task.empty() ? task_name : metrics_task, start, result, nullptr,
                   nullptr);
  }
  return result;
}

TaskResult Refused(const ProgramFilesRec& files, const std::string& task_name,
                   const std::string& folder, const std::string& reason, const TaskStartRec& start,
                   bool publish = true, const std::string& metrics_task = "") {
  return RecordStartWithoutRun(files, task_name, folder, RefusedResult(reason), start, publish,
                               metrics_task);
}

}  // namespace

TaskLockResult LockTask(const ProgramFilesRec& files, const std::string& task_name, TaskLock& lock,
                        std::string& refusal) {
  const std::string path =
      files.ProgramDir +
      TaskFileName(AsciiLowerByCharacters(task_name, ActiveLeadBytes()), ".lock");
  std::string holder =
      std::to_string(CurrentProcessId()) + " " + FixedTimeText(ClockSource()) + "\n";
  std::string reason;
  switch (TakeTaskLock(path, holder, lock, &reason)) {
    case TaskLockResult::kTaken:
      return TaskLockResult::kTaken;
    case TaskLockResult::kHeld: {
      // "PID HH:MM:SS" as the holder wrote it.
      const std::string::size_type blank = holder.find(' ');
      std::string pid = blank == std::string::npos ? "?" : holder.substr(0, blank);
      std::string since = blank == std::string::npos ? "?" : holder.substr(blank + 1);
      while (!since.empty() && (since.back() == '\n' || since.back() == '\r')) since.pop_back();
      if (pid.empty()) pid = "?";
      if (since.empty()) since = "?";
      refusal = "Task " + task_name + " - another run is in progress (pid " + pid + ", since " +
                since + ")";
      return TaskLockResult::kHeld;
    }
    case TaskLockResult::kFailed:
      break;
  }
  refusal = "Lock: " + path + " - cannot be taken" + (reason.empty() ? "" : ": " + reason);
  return TaskLockResult::kFailed;
}

namespace {

// Runs the task named by `argument` and returns its result. `recorded`
// turns true once the start is in the run record, or was offered to it.
// A stop signal ends the process once the report is closed, and a console
// that failed during the run is the run's unhandled error.
TaskResult RunTask(const ProgramFilesRec& files, const ToolPathsRec& tool_paths,
                   const std::string& argument, const TaskStartRec& start, bool& recorded) {
  RunContext run;
  run.TaskName = TrimmedCopy(argument);
  recorded = true;
  if (run.TaskName.empty()) {
    ShowTaskError(run.TaskName);
    return Refused(files, run.TaskName, "", "NameTask is Empty", start);
  }
  if (!IsTaskSectionName(run.TaskName)) {
    ShowTaskError(run.TaskName, "   NameTask is not valid");
    return Refused(files, run.TaskName, "", "NameTask is not valid", start);
  }
  // One run of a task at a time: the lock goes when this process ends.
  TaskLock lock;
  std::string holder;
  const TaskLockResult locked = LockTask(files, run.TaskName, lock, holder);
  if (locked != TaskLockResult::kTaken) {
    ShowTaskError(run.TaskName, "   " + holder);
    // The run in progress tells the monitor how it went; a lock that
    // cannot be taken at all is this start's to tell.
    return Refused(files, run.TaskName, "", holder, start, locked == TaskLockResult::kFailed);
  }
  recorded = false;
  run.ToolPaths = tool_paths;
  RunReport report;
  std::string refusal;
  TaskNotesRec notes;
  const bool prepared = PrepareTask(files, run.TaskName, run.ToolPaths, run.TaskSettings,
                                    report.Folder, refusal, notes);
  recorded = true;
  if (!prepared) {
    // A task whose section this start added has never run: a metrics file
    // for it would only raise an alarm about a name that was mistyped.
    return Refused(files, run.TaskName, run.TaskSettings.NameDir_dest, refusal, start,
                   !notes.section_added, notes.section);
  }
  report.warnings = WarningLines(notes);
  // Under the task's lock and before this run touches anything: an
  // earlier run's archive whose addition a kill cut short is made whole.
  for (const std::string& line :
       PutBackCutShortArchives(files.RecordPath, run.TaskName, report.Folder)) {
    report.warnings.push_back(line);
  }
  const TaskSettingsRec& settings = run.TaskSettings;
  // A run that could write no log would leave no trace of what it did.
  if (!FormRunArtifacts(report.Folder, settings.NameDB_full, settings.fn_prefx, run.RunArtifacts)) {
    const std::string detail = "   Log: " + run.RunArtifacts.LogName + " - cannot be created";
    ShowTaskError(run.TaskName, detail, report.warnings);
    return Refused(files, run.TaskName, settings.NameDir_dest, TrimmedCopy(detail), start, true,
                   notes.section);
  }
  run.RecordPath = files.RecordPath;
  run.Archiver = ReadArchiver(files.ConfigPath);
  run.Rclone = ReadRclone(files.ConfigPath);
  run.Rclone.program = ResolveProgramPath(run.Rclone.program);
  run.CheckFolderRights = !DestinationTrusted(files.ConfigPath);
  report.LogName = run.RunArtifacts.LogName;
  const TaskResult result = RunBackup(run, report);
  // Every spelling of the name that finds the section writes its file.
  PublishMetrics(files, notes.section.empty() ? run.TaskName : notes.section, start, result, &run,
                 &report);
  if (result.stop_signal != 0) EndByStopSignal(result.stop_signal);
  if (result.console_failed && report.console_error) std::rethrow_exception(report.console_error);
  return result;
}

}  // namespace

ProgramFilesRec ProgramFilesOf(const std::string& executable_path) {
  ProgramFilesRec files;
  files.ProgramDir = FolderPart(executable_path);
  files.SettingsPath = files.ProgramDir + kSettingsFileName;
  files.ConfigPath = files.ProgramDir + kConfigFileName;
  files.RecordPath = files.ProgramDir + kRecordFileName;
  return files;
}

void RecordAbout(const std::string& settings_path) {
  SettingsGroup about = StartSettingsGroup(settings_path, kAbout);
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

ToolPathsRec ReadAndWriteBackToolPaths(const std::string& settings_path) {
  // Read and written back under one hold of the settings lock, so that no
  // other run's write falls between a path read and its write-back. Neither
  // key's write changes what the other reads.
  SettingsGroup common = StartSettingsGroup(settings_path, kCommon);
  const ToolPathsRec tools = ReadToolPaths(common);
  // A path cut by the read is not written back: the file keeps it, and a
  // task refuses to run with it.
  if (tools.TooLongKey.empty()) {
    GroupWriteText(common, "fullName_gbak_exe", tools.fullName_gbak_exe);
    GroupWriteText(common, "fullName_wzzip_exe", tools.fullName_wzzip_exe);
  }
  FinishSettingsGroup(common);
  return tools;
}

void PrintUsage() {
  WriteConsoleLine("");
  WriteConsoleLine("Execution : ");
  WriteConsoleLine("   vorta_lemsk NameTask");
  WriteConsoleLine("     set in INI-file");
}

void WriteTaskTemplate(const std::string& settings_path) {
  SettingsGroup example = StartSettingsGroup(settings_path, kTemplate);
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

int RunProgram() {
  ProgramFilesRec files;
  // A start of a task that ends on an unhandled error before it is in the
  // run record is recorded then, with the error.
  const TaskStartRec start = StartOfTask();
  std::string task_argument;
  bool task_start = false;
  bool recorded = false;
  try {
    files = ProgramFilesOf(ExecutablePath());
    // A file this account cannot read would read as one without a task or
    // an option in it: every start would go on as if nothing were set.
    for (const std::string* path : {&files.SettingsPath, &files.ConfigPath}) {
      const std::string error = FileReadError(*path);
      if (!error.empty()) throw std::runtime_error("Unable to read " + *path + " - " + error);
    }
    std::vector<std::string> items = ProgramArguments();
    // Options come before anything is written: they only read.
    if (!items.empty() && IsOption(items[0])) {
      if (items[0] != "--") return RunOption(files, items);
      items.erase(items.begin());
    }
    // A start runs one task: an argument after its name is a mistake (an
    // option put behind it, two names) that nothing may be done for.
    if (items.size() > 1) {
      WriteConsoleLine("Unknown argument: " + items[1]);
      PrintHelp(files);
      return 2;
    }
    if (!items.empty()) {
      task_start = true;
      task_argument = items[0];
    }
    RecordAbout(files.SettingsPath);
    const ToolPathsRec tool_paths = ReadAndWriteBackToolPaths(files.SettingsPath);
    if (items.empty()) {
      PrintUsage();
      WriteTaskTemplate(files.SettingsPath);
      return 0;
    }
    const TaskResult result = RunTask(files, tool_paths, items[0], start, recorded);
    return ProcessExitCode(result, ExitCodesRequested(files.ConfigPath));
  } catch (const std::ios_base::failure& e) {
    ReportUnhandled("console I/O", e.what());
  } catch (const std::runtime_error& e) {
    ReportUnhandled("settings", e.what());
    if (task_start && !recorded) {
      try {
        RecordStartWithoutRun(files, TrimmedCopy(task_argument), "", UnhandledResult(e.what()),
                              start);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception& e) {
    ReportUnhandled("internal", e.what());
  }
  return 1;
}
