#include "task.h"

#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "program.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"

namespace {

const char* const kFallbackSection = "Fallback";

// Reads one fallback credential; never written, and an empty value counts as
// none so that gbak always receives a user and a password.
std::string Fallback(const char* key, const char* built_in) {
  const std::string value = ReadSettingText(ConfigPath(), kFallbackSection, key, built_in);
  return value.empty() ? std::string(built_in) : value;
}

// Writes `prompt`, reads the answer and clears the console, so that neither
// prompt nor answer stays on the screen.
std::string Ask(const char* prompt, bool echo) {
  WriteConsolePrompt(prompt);
  std::string answer = ReadConsoleLine(echo);
  ClearConsole();
  return answer;
}

}  // namespace

std::string FallbackUser() { return Fallback("User", "SYSDBA"); }

std::string FallbackPassword() { return Fallback("Password", "plovbrint"); }

void AskCredentials() {
  if (TaskSettings.User.empty()) TaskSettings.User = Ask("Input  User=", true);
  if (TaskSettings.Password.empty()) TaskSettings.Password = Ask("Input  Password=", false);
  TrimSpaces(TaskSettings.User);
  TrimSpaces(TaskSettings.Password);
  if (TaskSettings.User.empty()) TaskSettings.User = FallbackUser();
  if (TaskSettings.Password.empty()) TaskSettings.Password = FallbackPassword();
}

bool PrepareTask(const std::string& task_name) {
  TaskSettings = LoadTaskSettings(task_name);

  if (TaskSettings.Active < 1) {
    WriteConsoleLine("This task : " + task_name + " -> not Active");
    return false;
  }
  if (TaskSettings.NameDB_full.empty()) {
    ShowTaskError("   NameDB_full is Empty");
    return false;
  }
  std::string& dest = TaskSettings.NameDir_dest;
  if (dest.empty()) dest = ProgramDir;
  if (dest.empty() || dest.back() != kPathDelimiter) dest += kPathDelimiter;

  if (!FileExists(ToolPaths.fullName_gbak_exe)) {
    ShowTaskError("   gbak.exe - not found : " + ToolPaths.fullName_gbak_exe);
    return false;
  }
  if (!CanWriteToDrive(dest)) {
    ShowTaskError(std::string("   Disk: ") + dest[0] + " - ReadOnly");
    return false;
  }
  // Any account that may write the folder could put a link where a file of
  // this run is about to be written, and the tools would write through it
  // with this run's rights. A sticky folder keeps others' hands off our files.
  if (FolderWritableByOthers(dest)) {
    ShowTaskError("   Folder: " + dest + " - writable by others");
    return false;
  }
  AskCredentials();
  return true;
}
