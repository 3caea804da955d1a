#include "settings_file.h"

#include "fs.h"
#include "settings.h"
#include "str_util.h"

std::string FolderPart(const std::string& path) {
  const std::string::size_type last = path.find_last_of(kPathSeparators);
  if (last == std::string::npos) return std::string();
  return path.substr(0, last + 1);
}

TaskSettingsRec ReadTaskSettings(const std::string& task_name) {
  const auto text = [&task_name](const char* key) {
    return ReadSettingText(SettingsPath, task_name, key, "");
  };
  TaskSettingsRec settings;
  settings.NameDB_full = text("NameDB_full");
  settings.NameDir_dest = TrimmedCopy(FolderPart(text("NameDir_dest")));
  settings.User = text("User");
  settings.Password = text("Password");
  settings.fn_prefx = text("fn_prefx");
  settings.Active = ReadSettingInt(SettingsPath, task_name, "Active", 0);
  settings.Restore = ReadSettingInt(SettingsPath, task_name, "Restore", 1);
  settings.DelTmpFile = ReadSettingInt(SettingsPath, task_name, "DelTmpFile", 0);
  settings.ZIP = ReadSettingInt(SettingsPath, task_name, "ZIP", 0);
  // Read but never written back, so that the section's normal form stays
  // the nine keys.
  settings.Keep = ReadSettingInt(SettingsPath, task_name, "Keep", 0);
  return settings;
}

void WriteTaskSettings(const std::string& task_name, const TaskSettingsRec& settings) {
  WriteSettingInt(SettingsPath, task_name, "Active", settings.Active);
  WriteSettingText(SettingsPath, task_name, "NameDB_full", settings.NameDB_full);
  WriteSettingText(SettingsPath, task_name, "NameDir_dest", settings.NameDir_dest);
  WriteSettingText(SettingsPath, task_name, "User", settings.User);
  WriteSettingText(SettingsPath, task_name, "Password", settings.Password);
  WriteSettingText(SettingsPath, task_name, "fn_prefx", settings.fn_prefx);
  WriteSettingInt(SettingsPath, task_name, "Restore", settings.Restore);
  WriteSettingInt(SettingsPath, task_name, "ZIP", settings.ZIP);
  WriteSettingInt(SettingsPath, task_name, "DelTmpFile", settings.DelTmpFile);
}
