#include "task.h"

#include <algorithm>

#include "archiver.h"
#include "artifacts.h"
#include "console.h"
#include "copy.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "run_process.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task_error.h"
#include "task_keys.h"

namespace {

const char* const kFallbackSection = "Fallback";

// Reads one fallback credential; never written, and an empty value counts as
// none so that gbak always receives a user and a password.
std::string Fallback(const std::string& config_path, const char* key, const char* built_in) {
  const std::string value = ReadSettingText(config_path, kFallbackSection, key, built_in);
  return value.empty() ? std::string(built_in) : value;
}

// Writes `prompt`, reads the answer and clears the console, so that neither
// prompt nor answer stays on the screen. Where nobody types (input not a
// terminal) the prompt is a line of its own, so that a journal shows each.
std::string Ask(const char* prompt, bool echo) {
  if (ConsoleInputIsTerminal()) {
    WriteConsolePrompt(prompt);
  } else {
    WriteConsoleLine(prompt);
  }
  std::string answer = ReadConsoleLine(echo);
  ClearConsole();
  return answer;
}

// Adds the input gate's refusal of the file `path`, shown as `kind`, when
// it fails CheckInputFile.
void CheckInput(const char* kind, const std::string& path, std::vector<GateRefusal>& refusals) {
  std::string fault;
  const FolderCheck check = CheckInputFile(path, fault);
  if (check == FolderCheck::kOwnedByOther || check == FolderCheck::kWritableByOthers) {
    refusals.push_back(GateRefusal{TaskGate::kInput, std::string("   ") + kind + ": " + fault +
                                                         " - " + FolderFaultText(check)});
  }
}

}  // namespace

bool DestinationTrusted(const std::string& config_path) {
  return ReadSettingInt(config_path, "Run", "TrustDestination", 0) >= 1;
}

std::string FallbackUser(const std::string& config_path) {
  return Fallback(config_path, "User", "SYSDBA");
}

std::string FallbackPassword(const std::string& config_path) {
  return Fallback(config_path, "Password", "plovbrint");
}

void AskCredentials(const std::string& config_path, TaskSettingsRec& settings) {
  if (settings.User.empty()) settings.User = Ask("Input  User=", true);
  if (settings.Password.empty()) settings.Password = Ask("Input  Password=", false);
  TrimSpaces(settings.User);
  TrimSpaces(settings.Password);
  if (settings.User.empty()) settings.User = FallbackUser(config_path);
  if (settings.Password.empty()) settings.Password = FallbackPassword(config_path);
}

std::string SettledDestination(const std::string& program_dir, std::string dest) {
  if (dest.empty()) dest = program_dir;
  return WithFinalSeparator(dest);
}

std::vector<GateRefusal> InputRefusals(const ProgramFilesRec& files, const ToolPathsRec& tool_paths,
                                       bool zip_on, bool copy_remote) {
  std::vector<GateRefusal> refusals;
  CheckInput("Settings", files.SettingsPath, refusals);
  CheckInput("Config", files.ConfigPath, refusals);
  CheckInput("Tool", ResolveProgramPath(tool_paths.fullName_gbak_exe), refusals);
  // The program's own ZIP writer starts no archiver; only an options file
  // that passed its gate can choose it.
  const bool archiver_runs =
      zip_on && (!refusals.empty() || !ReadArchiver(files.ConfigPath).builtin);
  if (archiver_runs) {
    CheckInput("Tool", ResolveProgramPath(tool_paths.fullName_wzzip_exe), refusals);
  }
  // rclone, and its configuration, which holds the remote's credentials
  // and so where the copies go.
  if (copy_remote) {
    const RcloneRec rclone = ReadRclone(files.ConfigPath);
    CheckInput("Tool", ResolveProgramPath(rclone.program), refusals);
    if (!rclone.config.empty()) CheckInput("Config", rclone.config, refusals);
  }
  return refusals;
}

std::vector<GateRefusal> TaskGateRefusals(const ProgramFilesRec& files,
                                          const TaskSettingsRec& settings,
                                          const ToolPathsRec& tool_paths, bool every_gate,
                                          bool check_folder_rights, DestFolder& folder) {
  std::vector<GateRefusal> refusals = InputRefusals(
      files, tool_paths, settings.ZIP >= 1, CopyKindOf(settings.CopyTo) == CopyKind::kRemote);
  if (!refusals.empty() && !every_gate) {
    refusals.resize(1);
    return refusals;
  }
  const auto refuse = [&refusals, every_gate](TaskGate gate, std::string detail) {
    refusals.push_back(GateRefusal{gate, std::move(detail)});
    return !every_gate;
  };
  if (settings.Active < 1 && refuse(TaskGate::kActive, "not Active")) return refusals;
  if (settings.NameDB_full.empty() && refuse(TaskGate::kDatabase, "   NameDB_full is Empty")) {
    return refusals;
  }
  // The copy's target is read before a run makes anything; whether it can
  // be reached is the copy's own step, so that a second disk or a remote
  // that is away never costs the local backup.
  const CopyKind copy = CopyKindOf(settings.CopyTo);
  if (copy == CopyKind::kInvalid &&
      refuse(TaskGate::kCopy, InvalidCopyToLine(settings.CopyTo))) {
    return refusals;
  }
  if (copy == CopyKind::kRemote && ReadRclone(files.ConfigPath).config.empty() &&
      refuse(TaskGate::kCopy, "   CopyTo: " + settings.CopyTo +
                                  " - no rclone configuration ([Run] RcloneConfig)")) {
    return refusals;
  }
  // A relative destination is taken from the folder the program was
  // started in, once, here: the drive and the folder are those it means.
  const std::string dest = AbsoluteFolder(settings.NameDir_dest);
  // The tools are started by exactly the files checked here: a relative
  // path is taken from this folder once, never searched for on PATH.
  const std::string gbak = ResolveProgramPath(tool_paths.fullName_gbak_exe);
  if (!FileExists(gbak)) {
    if (refuse(TaskGate::kGbak, "   gbak.exe - not found : " + tool_paths.fullName_gbak_exe)) {
      return refusals;
    }
  } else if (IsBatchFile(gbak)) {
    // A batch file would run through the command interpreter, which reads
    // the user, the password and the paths by rules of its own.
    if (refuse(TaskGate::kGbak, "   gbak.exe - not a program : " + tool_paths.fullName_gbak_exe)) {
      return refusals;
    }
  }
  if (PrefixLeavesDestination(settings.fn_prefx)) {
    // The prefix's folder belongs to the destination; a run's files never
    // go elsewhere.
    if (refuse(TaskGate::kFolder, "   fn_prefx: " + settings.fn_prefx + " - leaves NameDir_dest")) {
      return refusals;
    }
  } else if (!CanWriteToDrive(dest)) {
    if (refuse(TaskGate::kDrive, std::string("   Disk: ") + dest[0] + " - ReadOnly")) {
      return refusals;
    }
  } else {
    // Any account that may change the folder, or a folder or link on the
    // way to it, could put a link where a file of this run is about to be
    // written, and the tools, which take paths, would write through it with
    // this run's rights. The run's own files are then reached through the
    // folder opened here.
    std::string fault;
    const std::string folder_path = RunFolder(dest, settings.fn_prefx);
    const FolderCheck check = OpenDestFolder(folder_path, check_folder_rights, folder, fault);
    if (check != FolderCheck::kOpened) {
      refuse(TaskGate::kFolder, "   Folder: " + fault + " - " + FolderFaultText(check));
    } else if (check_folder_rights && SharesNewFiles(folder)) {
      // The umask does not hold there: the backup, the log and the archive
      // would be readable, or changeable after the restore check, by
      // accounts the ACL names.
      folder = DestFolder();
      refuse(TaskGate::kFolder, "   Folder: " + folder_path +
                                    " - gives its new files to other accounts (default ACL)");
    }
  }
  return refusals;
}

std::vector<std::string> WarningLines(const TaskNotesRec& notes) {
  std::vector<std::string> lines;
  for (const std::string& warning : notes.warnings) lines.push_back("   Warning: " + warning);
  return lines;
}

bool PrepareTask(const ProgramFilesRec& files, const std::string& task_name,
                 ToolPathsRec& tool_paths, TaskSettingsRec& settings, DestFolder& folder,
                 std::string& refusal, TaskNotesRec& notes) {
  // A value read cut could name another folder, database or program.
  const auto refuse_too_long = [&task_name, &refusal](const std::string& key) {
    const std::string detail =
        "   " + key + ": longer than " + std::to_string(kSettingsValueLimit) + " characters";
    ShowTaskError(task_name, detail);
    refusal = TrimmedCopy(detail);
    return false;
  };
  if (!tool_paths.TooLongKey.empty()) return refuse_too_long(tool_paths.TooLongKey);
  // The input gate comes before the task is written back: a settings file
  // that others can change is not written more than every start writes it.
  // The task is read once for ZIP and CopyTo here; the gates below check
  // again.
  SettingsGroup reading = StartSettingsReading(files.SettingsPath, task_name);
  const TaskSettingsRec read = ReadTaskSettings(reading);
  FinishSettingsGroup(reading);
  std::vector<GateRefusal> input = InputRefusals(files, tool_paths, read.ZIP >= 1,
                                                 CopyKindOf(read.CopyTo) == CopyKind::kRemote);
  if (!input.empty()) {
    ShowTaskError(task_name, input.front().detail);
    refusal = TrimmedCopy(input.front().detail);
    return false;
  }
  std::string too_long;
  // The section as it was before the write-back: its findings, and
  // whether it was there at all (the service finds it in any case).
  std::string nearest;
  settings = ReadAndWriteBackTaskSettings(
      files.SettingsPath, task_name, too_long,
      [&notes, &nearest, &task_name, &files](const SettingsGroup& group,
                                             const TaskSettingsRec& read) {
        notes.warnings = TaskKeyFindings(group, read);
        // A misspelt option of the cfg would silently do otherwise.
        for (std::string& finding : ConfigFindings(files.ConfigPath)) {
          notes.warnings.push_back(std::move(finding));
        }
        std::vector<std::string> tasks;
        notes.section_added = true;
        for (const std::string& section : GroupSectionNames(group)) {
          if (notes.section_added && SameTaskName(section, task_name)) {
            notes.section_added = false;
            notes.section = section;
          }
          if (!SameIgnoringAsciiCase(section, "ABOUT") &&
              !SameIgnoringAsciiCase(section, "COMMON")) {
            tasks.push_back(section);
          }
        }
        if (notes.section_added) nearest = NearestName(task_name, tasks);
      });
  settings.NameDir_dest = SettledDestination(files.ProgramDir, settings.NameDir_dest);
  if (!too_long.empty()) return refuse_too_long(too_long);
  const std::vector<GateRefusal> refusals = TaskGateRefusals(
      files, settings, tool_paths, false, !DestinationTrusted(files.ConfigPath), folder);
  if (!refusals.empty()) {
    const GateRefusal& first = refusals.front();
    if (first.gate == TaskGate::kActive) {
      WriteConsoleLine("This task : " + task_name + " -> not Active");
      if (notes.section_added) {
        WriteConsoleLine("   Section [" + task_name + "] added to " + files.SettingsPath +
                         (nearest.empty() ? "" : "; did you mean [" + nearest + "]?"));
      }
      for (const std::string& line : WarningLines(notes)) WriteConsoleLine(line);
    } else {
      ShowTaskError(task_name, first.detail, WarningLines(notes));
    }
    // Kept for the run record, without its indent.
    refusal = TrimmedCopy(first.detail);
    return false;
  }
  tool_paths.fullName_gbak_exe = ResolveProgramPath(tool_paths.fullName_gbak_exe);
  tool_paths.fullName_wzzip_exe = ResolveProgramPath(tool_paths.fullName_wzzip_exe);
  AskCredentials(files.ConfigPath, settings);
  return true;
}
