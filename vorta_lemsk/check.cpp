/*
 * Tells ahead of a run whether a task could run, collecting as text lines whatever stands in its
 * way or deserves notice. CheckTask reads the settings file in two separate holds, first the
 * common section with the section names and then the task's own, and puts the result through the
 * same kind of gate, folder and copy checks a run depends on. A finding alone does not fail the
 * check: would_run comes from the gate's refusals and a few flags set along the way. ProbeTask
 * builds on that result, taking its settings and tools from it, and goes further only when
 * would_run holds: it has gbak connect to the database, then tries the copy's target.
 */
#include "check.h"

#include <algorithm>
#include <chrono>

#include "archiver.h"
#include "artifacts.h"
#include "copy.h"
#include "fs.h"
#include "locked_file.h"
#include "metrics.h"
#include "platform.h"
#include "retention.h"
#include "run_process.h"
#include "run_record.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task.h"
#include "task_keys.h"

namespace {

// How long --check waits for rclone to list the copy's target.
const int kCopyCheckSeconds = 30;

// The lines that tell which of the task's recorded runs in `folder` (as
// the gate opened it) its Keep rules keep as the record stands.
void KeepFindings(const ProgramFilesRec& files, const std::string& task_name,
                  const TaskSettingsRec& settings, const DestFolder& folder,
                  std::vector<std::string>& findings) {
  const KeepRules rules = KeepRulesOf(settings);
  const std::vector<RunRecordEntry> runs = ReadRunRecords(files.RecordPath);
  // A run killed before its verdict leaves its files; the record knows them.
  for (const RunRecordEntry& run : runs) {
    // Killed runs are told before the return below, because their files lie on disk whether Keep
    // is on or off; only the end of the line differs.
    if (run.verdict != RunVerdict::kKilled || !SameTaskName(run.task, task_name)) continue;
    findings.push_back("Killed: the run of " + RunStampText(run.stamp) + " (" + run.folder +
                       run.base_name + ") ended without a verdict; " +
                       (KeepsEverything(rules) ? "its files stay, Keep is off"
                                               : "Keep removes its recorded files"));
  }
  // Both lists below compare runs with the opened destination, so without its path neither can be
  // made. With Keep off nothing is removed and there is nothing to explain.
  if (KeepsEverything(rules) || folder.path.empty()) return;
  // The callback looks at the files as they are in the folder now, so the answer rests on the
  // record and the disk together. Each result pairs a run with a bit mask of the rules that hold
  // it.
  const auto kept =
      RunsKept(runs, task_name, folder.path, rules,
               [&folder](const RunRecordEntry& run) { return RunFilesIntact(folder, run); },
               NowStamp());
  // Joins each bit of the mask to its settings key. A run held by kKeptByNewest and kKeptByWeekly
  // reads "(Keep, KeepWeekly)": the order is this table's, and glue stays empty until the first
  // name is written.
  const std::pair<unsigned, const char*> names[] = {{kKeptByNewest, "Keep"},
                                                    {kKeptByDaily, "KeepDaily"},
                                                    {kKeptByWeekly, "KeepWeekly"},
                                                    {kKeptByMonthly, "KeepMonthly"}};
  for (const auto& run : kept) {
    std::string line = "Keep: keeps the run of " + RunStampText(run.first.stamp) + " (";
    const char* glue = "";
    for (const auto& name : names) {
      if ((run.second & name.first) == 0) continue;
      line += glue + std::string(name.second);
      glue = ", ";
    }
    findings.push_back(line + ")");
  }
  // A run of the task in a folder that is not this one, by no spelling,
  // path or number, is one that Keep never looks at: said, never passed
  // over in silence.
  const RunRecordEntry here = FolderEntryOf(folder.path);
  for (const RunRecordEntry& run : runs) {
    if (run.base_name.empty() || run.verdict == RunVerdict::kRemoved ||
        !SameTaskName(run.task, task_name) || SameRunFolder(run, here)) {
      continue;
    }
    findings.push_back("Keep: passes over the run of " + RunStampText(run.stamp) + " in " +
                       run.folder + " (another folder)");
  }
}

}  // namespace

// Goes through all checks rather than stopping at the first refusal, so one call shows everything
// to be put right. Only an empty or invalid task name ends it early, before any file is read;
// would_run, settings and tools then stay as TaskCheckRec starts them.
TaskCheckRec CheckTask(const ProgramFilesRec& files, const std::string& argument) {
  TaskCheckRec check;
  std::vector<std::string>& findings = check.findings;
  const std::string task_name = TrimmedCopy(argument);
  if (task_name.empty()) {
    findings.push_back("Refused: the task name is empty");
    return check;
  }
  if (!IsTaskSectionName(task_name)) {
    findings.push_back("Refused: NameTask is not valid");
    return check;
  }

  // "COMMON" and the file's sections, under one read hold.
  SettingsGroup common = StartSettingsReading(files.SettingsPath, "COMMON");
  const ToolPathsRec tools = ReadToolPaths(common);
  const std::vector<std::string> sections = GroupSectionNames(common);
  bool holds_password = false;
  // The passwords of all sections count, not just this task's, since the right to read applies to
  // the whole file. Once one is found, the short-circuit spares the remaining reads. It needs
  // common.hold, so it must come before FinishSettingsGroup.
  for (const std::string& section : sections) {
    holds_password = holds_password ||
                     !TrimmedCopy(ReadHeldProfile(common.hold, section, "Password", "")).empty();
  }
  FinishSettingsGroup(common);

  // The exact name is looked for first, then one that differs only in case: "nightly" against
  // [Nightly] gives the first line, a name with no match the second. Neither changes would_run.
  if (std::find(sections.begin(), sections.end(), task_name) == sections.end()) {
    const auto other_case = std::find_if(
        sections.begin(), sections.end(),
        [&task_name](const std::string& section) { return SameTaskName(section, task_name); });
    if (other_case != sections.end()) {
      findings.push_back("Task " + task_name + " matches the section [" + *other_case +
                         "] only in another case");
    } else {
      findings.push_back("No section [" + task_name + "]: a run adds it, not active");
    }
  }

  SettingsGroup task = StartSettingsReading(files.SettingsPath, task_name);
  TaskSettingsRec settings = ReadTaskSettings(task);
  for (std::string& finding : TaskKeyFindings(task, settings)) {
    findings.push_back(std::move(finding));
  }
  for (std::string& finding : ConfigFindings(files.ConfigPath)) {
    findings.push_back(std::move(finding));
  }
  // TooLongKey reads through the open group, so it runs before the group is finished. Just one key
  // is reported, and the task's own goes before one found among the tool paths.
  std::vector<std::string> task_keys;
  for (int i = 0; i < kTaskKeyCount; ++i) task_keys.push_back(kTaskKeys[i].key);
  std::string too_long = TooLongKey(task, task_keys);
  FinishSettingsGroup(task);
  if (too_long.empty()) too_long = tools.TooLongKey;
  if (!too_long.empty()) {
    findings.push_back("Refused: " + too_long + ": longer than " +
                       std::to_string(kSettingsValueLimit) + " characters");
  }

  if (holds_password && FileReadableByOthers(files.SettingsPath)) {
    findings.push_back("The settings file holds a password and others may read it: chmod 600 " +
                       files.SettingsPath);
  }
  if (!ReadSettingText(files.ConfigPath, "Fallback", "Password", "").empty() &&
      FileReadableByOthers(files.ConfigPath)) {
    findings.push_back("vorta_lemsk.cfg holds a password and others may read it: chmod 600 " +
                       files.ConfigPath);
  }

  // Compares the destination as written, so it has to come before the next assignment replaces it
  // with the settled one. From there on the gate, and later ProbeTask, work with the settled
  // folder.
  if (!settings.NameDir_dest.empty() &&
      AbsoluteFolder(settings.NameDir_dest) != settings.NameDir_dest) {
    findings.push_back("NameDir_dest=" + settings.NameDir_dest +
                       " is relative: it depends on the folder the program is started in");
  }
  settings.NameDir_dest = SettledDestination(files.ProgramDir, settings.NameDir_dest);
  DestFolder folder;
  // The gate also fills folder, which KeepFindings reads at the end. Rights on the destination are
  // checked unless the configuration declares it trusted.
  const std::vector<GateRefusal> refusals =
      TaskGateRefusals(files, settings, tools, true, !DestinationTrusted(files.ConfigPath), folder);
  for (const GateRefusal& refusal : refusals) {
    findings.push_back("Refused: " + TrimmedCopy(refusal.detail));
  }
  // The gate lets a file through that the system will not start; its step
  // would then fail as "unknown".
  const std::string gbak = ResolveProgramPath(tools.fullName_gbak_exe);
  if (FileExists(gbak) && !IsBatchFile(gbak) && !MayExecute(gbak)) {
    findings.push_back("gbak.exe - cannot be started (no execute right) : " +
                       tools.fullName_gbak_exe);
  }
  // The program's own ZIP writer needs no archiver.
  if (settings.ZIP >= 1 && !ReadArchiver(files.ConfigPath).builtin) {
    const std::string archiver = ResolveProgramPath(tools.fullName_wzzip_exe);
    // Each question presumes the one before it: the execute right means something only for a file
    // that exists and is a program.
    if (!FileExists(archiver)) {
      findings.push_back("ZIP is on, but wzzip - not found : " + tools.fullName_wzzip_exe);
    } else if (IsBatchFile(archiver)) {
      findings.push_back("ZIP is on, but wzzip - not a program : " + tools.fullName_wzzip_exe);
    } else if (!MayExecute(archiver)) {
      findings.push_back("ZIP is on, but wzzip - cannot be started (no execute right) : " +
                         tools.fullName_wzzip_exe);
    }
  }
  // A run's metrics folder passes the destination's gate or is left alone.
  // A run goes on without its metrics file, but a monitor then never hears
  // of it: the check fails.
  bool metrics_refused = false;
  const std::string metrics = MetricsFolder(files.ConfigPath);
  if (!metrics.empty()) {
    DestFolder opened;
    std::string line;
    const FolderCheck check_metrics = OpenMetricsFolder(metrics, task_name, opened, line);
    // Any result but kOpened refuses the folder. With no folder configured the flag stays false,
    // and the check does not depend on metrics.
    metrics_refused = check_metrics != FolderCheck::kOpened;
    if (check_metrics == FolderCheck::kNotFound) {
      findings.push_back("MetricsDir: " + metrics + " - not found");
    } else if (check_metrics != FolderCheck::kOpened) {
      findings.push_back(line);
    }
  }
  // A record the program refuses to use fails every run.
  std::string record_bytes;
  std::string record_reason;
  // The bytes are dropped; only whether the file can be used matters. A busy lock means that
  // another process holds the record just now, which says nothing against the file, so it is no
  // refusal.
  const bool record_refused = !ReadLockedFile(files.RecordPath, record_bytes, &record_reason) &&
                              record_reason != kLockedFileBusy;
  if (record_refused) {
    findings.push_back("Refused: Record: " + files.RecordPath +
                       " - not used: another account's, not a regular file or writable by others");
  }
  // A scheduled run has nobody to ask.
  if (refusals.empty()) {
    const std::pair<const char*, const std::string*> credentials[] = {
        {"User", &settings.User}, {"Password", &settings.Password}};
    for (const auto& credential : credentials) {
      // A value of blanks alone counts as empty, as it does in ProbeTask. The finding names the
      // source of the fallback, never its value.
      if (!TrimmedCopy(*credential.second).empty()) continue;
      const bool configured =
          !TrimmedCopy(ReadSettingText(files.ConfigPath, "Fallback", credential.first, "")).empty();
      findings.push_back(std::string(credential.first) +
                         ": empty; a run without a terminal sends the fallback credentials" +
                         (configured ? " of vorta_lemsk.cfg" : ", the built-in ones"));
    }
  }
  bool copy_refused = false;
  if (CopyKindOf(settings.CopyTo) != CopyKind::kInvalid) {
    for (std::string& finding : CopyToFindings(files.ConfigPath, settings.CopyTo,
                                               !DestinationTrusted(files.ConfigPath),
                                               kCopyCheckSeconds, copy_refused)) {
      findings.push_back(std::move(finding));
    }
  }
  KeepFindings(files, task_name, settings, folder, findings);
  // Findings outside these five conditions, such as a missing section or a password others may
  // read, leave would_run true.
  check.would_run = refusals.empty() && too_long.empty() && !copy_refused && !metrics_refused &&
                    !record_refused;
  check.settings = settings;
  check.tools = tools;
  return check;
}

// Adds its own findings to those of CheckTask. would_run turns false when gbak does not start,
// fails or outlasts limit_seconds, or when the copy's target fails its trial.
TaskCheckRec ProbeTask(const ProgramFilesRec& files, const std::string& argument,
                       int limit_seconds) {
  TaskCheckRec check = CheckTask(files, argument);
  if (!check.would_run) return check;
  std::vector<std::string>& findings = check.findings;
  const TaskSettingsRec& settings = check.settings;
  // A database that is a file here: a backup takes about its size, the
  // restore check as much again.
  if (FileExists(settings.NameDB_full)) {
    const uint64_t size = FileSizeOf(settings.NameDB_full);
    uint64_t free = 0;
    // For a database of 4000000000 bytes the line appears below 10000000000 free bytes. The
    // product is taken in double, as 2.5 is no integer factor. It is a warning only, and is left
    // out when the free space cannot be read.
    if (FreeSpaceOf(settings.NameDir_dest, free) &&
        static_cast<double>(free) < 2.5 * static_cast<double>(size)) {
      findings.push_back("Free space: " + settings.NameDir_dest + " has " + std::to_string(free) +
                         " bytes, less than 2.5 times the database's " + std::to_string(size));
    }
  }
  // The probe asks nobody: the check has said which credentials are empty,
  // and the fallback ones stand in for them.
  std::string user = TrimmedCopy(settings.User);
  std::string password = TrimmedCopy(settings.Password);
  if (user.empty()) user = FallbackUser(files.ConfigPath);
  if (password.empty()) password = FallbackPassword(files.ConfigPath);
  // With -m gbak backs up the metadata only, and the null device takes the output: this proves
  // program, database and credentials without copying the data or leaving a file. The password
  // goes through the environment, as in GbakCall.
  const ToolCall call{ResolveProgramPath(check.tools.fullName_gbak_exe),
                      {"-b", "-m", settings.NameDB_full, kNullDevice, "-user", user},
                      std::string(),
                      {EnvironmentChange{"ISC_PASSWORD", password}}};
  std::vector<std::string> lines;
  ToolRun run;
  bool ended = false;
  if (StartTool(call, run)) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    const ToolLineSink sink = [&lines](size_t, const std::string& line) {
      if (!TrimmedCopy(line).empty()) lines.push_back(TrimmedCopy(line));
    };
    // The tool is pumped before the clock is looked at, so an end seen in the last round still
    // counts, and even a limit of 0 gives it one round. The wait may pass the limit by the length
    // of one round.
    while (!(ended = PumpTools({&run}, 250, sink)) && std::chrono::steady_clock::now() < deadline) {
    }
    if (!ended) StopTool(run);
  } else {
    lines.push_back(run.start_error);
  }
  if (ended && ToolSucceeded(run.end)) {
    // The copy's target takes a small file of the destination's, gives it
    // back and lets it go.
    DestFolder dest;
    std::string at;
    const bool check_rights = !DestinationTrusted(files.ConfigPath);
    if (OpenDestFolder(settings.NameDir_dest, check_rights, dest, at) == FolderCheck::kOpened) {
      const std::vector<std::string> failed =
          ProbeCopyTo(files.ConfigPath, settings.CopyTo, check_rights, dest, kCopyCheckSeconds);
      for (const std::string& line : failed) findings.push_back(line);
      check.would_run = failed.empty();
    }
    return check;
  }
  // A failed start leaves ended false just as a timeout does, so start_error is asked first to
  // tell them apart. With a limit of 20 a timeout reads "no end within 20 s".
  std::string why = !ended && !run.start_error.empty() ? "not started"
                    : ended                            ? ToolEndText(run.end)
                            : "no end within " + std::to_string(limit_seconds) + " s";
  findings.push_back("Connection: gbak -b -m " + settings.NameDB_full + " as " + user +
                     " failed (" + why + ")");
  // What gbak said, or the start error, follows indented under the connection line; after a
  // timeout these are the lines received until then.
  for (const std::string& line : lines) findings.push_back("   " + line);
  check.would_run = false;
  return check;
}
