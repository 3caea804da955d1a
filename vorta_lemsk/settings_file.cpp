#include "settings_file.h"

#include "fs.h"
#include "settings.h"
#include "str_util.h"

std::string FolderPart(const std::string& path) {
  const std::string::size_type last = path.find_last_of(kPathSeparators);
  if (last == std::string::npos) return std::string();
  return path.substr(0, last + 1);
}

TaskSettingsRec ReadTaskSettings(const std::string& settings_path, const std::string& task_name) {
  const auto text = [&settings_path, &task_name](const char* key) {
    return ReadSettingText(settings_path, task_name, key, "");
  };
  TaskSettingsRec settings;
  settings.NameDB_full = text("NameDB_full");
  settings.NameDir_dest = TrimmedCopy(FolderPart(text("NameDir_dest")));
  settings.User = text("User");
  settings.Password = text("Password");
  settings.fn_prefx = text("fn_prefx");
  settings.Active = ReadSettingInt(settings_path, task_name, "Active", 0);
  settings.Restore = ReadSettingInt(settings_path, task_name, "Restore", 1);
  settings.DelTmpFile = ReadSettingInt(settings_path, task_name, "DelTmpFile", 0);
  settings.ZIP = ReadSettingInt(settings_path, task_name, "ZIP", 0);
  // Read but never written back, so that the section's normal form stays
  // the nine keys.
  settings.Keep = ReadSettingInt(settings_path, task_name, "Keep", 0);
  return settings;
}

void WriteTaskSettings(const std::string& settings_path, const std::string& task_name,
                       const TaskSettingsRec& settings) {
  WriteSettingInt(settings_path, task_name, "Active", settings.Active);
  WriteSettingText(settings_path, task_name, "NameDB_full", settings.NameDB_full);
  WriteSettingText(settings_path, task_name, "NameDir_dest", settings.NameDir_dest);
  WriteSettingText(settings_path, task_name, "User", settings.User);
  WriteSettingText(settings_path, task_name, "Password", settings.Password);
  WriteSettingText(settings_path, task_name, "fn_prefx", settings.fn_prefx);
  WriteSettingInt(settings_path, task_name, "Restore", settings.Restore);
  WriteSettingInt(settings_path, task_name, "ZIP", settings.ZIP);
  WriteSettingInt(settings_path, task_name, "DelTmpFile", settings.DelTmpFile);
}
