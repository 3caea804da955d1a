/*
 * Turns one section of the settings file into a task record and puts the nine main values back, so
 * that missing keys appear there with their defaults. The read, the length check, the caller's
 * look and the write share one SettingsGroup, in that order. A value too long to be read whole
 * cancels the write, yet the record is still returned, so callers test for that before using it.
 */
#include "settings_file.h"

#include "path.h"
#include "platform.h"
#include "str_util.h"

bool SameTaskName(const std::string& a, const std::string& b, CharSet lead_bytes) {
  return SameIgnoringAsciiCase(a, b, lead_bytes);
}

std::string FolderPart(const std::string& path) { return SplitPath(path).folder; }

TaskSettingsRec ReadTaskSettings(const SettingsGroup& group) {
  const auto text = [&group](const char* key) { return GroupReadText(group, key, ""); };
  TaskSettingsRec settings;
  settings.NameDB_full = text("NameDB_full");
  // The cut comes first: "copies/night" gives "copies/", and "night" alone gives an empty folder.
  // The write-back stores the shortened value, so a folder needs its final separator to be kept.
  settings.NameDir_dest = TrimmedCopy(FolderPart(text("NameDir_dest")));
  settings.User = text("User");
  settings.Password = text("Password");
  settings.fn_prefx = text("fn_prefx");
  // A section that does not exist reads as 0, which TaskGateRefusals refuses, so a mistyped task
  // name starts no tool.
  settings.Active = GroupReadInt(group, "Active", 0);
  settings.Restore = GroupReadInt(group, "Restore", 1);
  settings.DelTmpFile = GroupReadInt(group, "DelTmpFile", 0);
  settings.ZIP = GroupReadInt(group, "ZIP", 0);
  // Read but never written back, so that the section's normal form stays
  // the nine keys.
  settings.Keep = GroupReadInt(group, "Keep", 0);
  settings.KeepDaily = GroupReadInt(group, "KeepDaily", 0);
  settings.KeepWeekly = GroupReadInt(group, "KeepWeekly", 0);
  settings.KeepMonthly = GroupReadInt(group, "KeepMonthly", 0);
  settings.CopyTo = TrimmedCopy(text("CopyTo"));
  settings.CopyKeep = GroupReadInt(group, "CopyKeep", 0);
  settings.CopyKeepDaily = GroupReadInt(group, "CopyKeepDaily", 0);
  settings.CopyKeepWeekly = GroupReadInt(group, "CopyKeepWeekly", 0);
  settings.CopyKeepMonthly = GroupReadInt(group, "CopyKeepMonthly", 0);
  return settings;
}

void WriteTaskSettings(SettingsGroup& group, const TaskSettingsRec& settings) {
  GroupWriteInt(group, "Active", settings.Active);
  GroupWriteText(group, "NameDB_full", settings.NameDB_full);
  GroupWriteText(group, "NameDir_dest", settings.NameDir_dest);
  GroupWriteText(group, "User", settings.User);
  GroupWriteText(group, "Password", settings.Password);
  GroupWriteText(group, "fn_prefx", settings.fn_prefx);
  GroupWriteInt(group, "Restore", settings.Restore);
  GroupWriteInt(group, "ZIP", settings.ZIP);
  GroupWriteInt(group, "DelTmpFile", settings.DelTmpFile);
}

std::string TooLongKey(const SettingsGroup& group, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (GroupValueTooLong(group, key)) return key;
  }
  return std::string();
}

TaskSettingsRec ReadAndWriteBackTaskSettings(
    const std::string& settings_path, const std::string& task_name, std::string& too_long,
    const std::function<void(const SettingsGroup&, const TaskSettingsRec&)>& inspect) {
  // One hold of the settings lock from the read to the write-back, so that
  // no other run's write falls between them.
  SettingsGroup task = StartSettingsGroup(settings_path, task_name);
  const TaskSettingsRec settings = ReadTaskSettings(task);
  std::vector<std::string> keys;
  // The table also lists the read-only Keep rules, so an overlong one holds back the write too.
  for (int i = 0; i < kTaskKeyCount; ++i) keys.push_back(kTaskKeys[i].key);
  // A value cut by the read would be written back cut: the file keeps it.
  too_long = TooLongKey(task, keys);
  // Must precede the write, which adds a missing section: PrepareTask finds out here whether it
  // was there.
  if (inspect) inspect(task, settings);
  if (too_long.empty()) WriteTaskSettings(task, settings);
  FinishSettingsGroup(task);
  // Credentials typed later and the settled destination go into the caller's copy, not into the
  // file.
  return settings;
}

// An empty name passes, as it holds none of these characters.
bool IsTaskSectionName(const std::string& name, CharSet lead_bytes) {
  // No code page has a NUL as the second byte of a character.
  return name.find('\0') == std::string::npos &&
         FindFirstOf(name, "]\r\n", lead_bytes) == std::string::npos;
}

ToolPathsRec ReadToolPaths(const SettingsGroup& common) {
  ToolPathsRec tools;
  tools.fullName_gbak_exe = GroupReadText(common, "fullName_gbak_exe", kDefaultGbakPath);
  tools.fullName_wzzip_exe = GroupReadText(common, "fullName_wzzip_exe", kDefaultArchiverPath);
  // The cut path is still returned; PrepareTask refuses the task when this is set. With both too
  // long, gbak's key is named.
  tools.TooLongKey = TooLongKey(common, {"fullName_gbak_exe", "fullName_wzzip_exe"});
  return tools;
}
