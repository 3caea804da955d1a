#include "task.h"

#include "artifacts.h"
#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "run_process.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task_error.h"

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

const char* FolderFaultText(FolderCheck check) {
  switch (check) {
    case FolderCheck::kNotFound:
      return "not found";
    case FolderCheck::kOwnedByOther:
      return "owned by another account";
    case FolderCheck::kWritableByOthers:
      return "writable by others";
    case FolderCheck::kOpened:
      break;
  }
  return "";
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

std::vector<GateRefusal> TaskGateRefusals(const TaskSettingsRec& settings,
                                          const ToolPathsRec& tool_paths, bool every_gate,
                                          bool check_folder_rights, DestFolder& folder) {
  std::vector<GateRefusal> refusals;
  const auto refuse = [&refusals, every_gate](TaskGate gate, std::string detail) {
    refusals.push_back(GateRefusal{gate, std::move(detail)});
    return !every_gate;
  };
  if (settings.Active < 1 && refuse(TaskGate::kActive, "not Active")) return refusals;
  if (settings.NameDB_full.empty() && refuse(TaskGate::kDatabase, "   NameDB_full is Empty")) {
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
    const FolderCheck check =
        OpenDestFolder(RunFolder(dest, settings.fn_prefx), check_folder_rights, folder, fault);
    if (check != FolderCheck::kOpened) {
      refuse(TaskGate::kFolder, "   Folder: " + fault + " - " + FolderFaultText(check));
    }
  }
  return refusals;
}

bool PrepareTask(const ProgramFilesRec& files, const std::string& task_name,
                 ToolPathsRec& tool_paths, TaskSettingsRec& settings, DestFolder& folder,
                 std::string& refusal) {
  settings = LoadTaskSettings(files.SettingsPath, task_name);
  settings.NameDir_dest = SettledDestination(files.ProgramDir, settings.NameDir_dest);
  const std::vector<GateRefusal> refusals =
      TaskGateRefusals(settings, tool_paths, false, !DestinationTrusted(files.ConfigPath), folder);
  if (!refusals.empty()) {
    const GateRefusal& first = refusals.front();
    if (first.gate == TaskGate::kActive) {
      WriteConsoleLine("This task : " + task_name + " -> not Active");
    } else {
      ShowTaskError(task_name, first.detail);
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
