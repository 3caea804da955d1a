// The task section of the settings file: read into TaskSettingsRec and
// written back in normal form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "code_page.h"
#include "run_context.h"
#include "setting_keys.h"
#include "settings.h"

// Reads the nine task keys and the Keep rules of the section of `group`.
TaskSettingsRec ReadTaskSettings(const SettingsGroup& group);
// Adds the nine values to the writes of `group`, in the fixed key order.
void WriteTaskSettings(SettingsGroup& group, const TaskSettingsRec& settings);
// Returns the first of the keys `keys` whose value in the section of
// `group` is too long to be read whole (GroupValueTooLong); "" when none is.
std::string TooLongKey(const SettingsGroup& group, const std::vector<std::string>& keys);
// Reads section `task_name` of the settings file `settings_path` and writes
// its nine values back in normal form, as one group; returns what was read.
// A task key whose value is too long to be read whole goes to `too_long`,
// and then nothing is written back. `inspect`, when given, sees the group
// and what was read before the write-back.
TaskSettingsRec ReadAndWriteBackTaskSettings(
    const std::string& settings_path, const std::string& task_name, std::string& too_long,
    const std::function<void(const SettingsGroup&, const TaskSettingsRec&)>& inspect = nullptr);

// Returns the folder part of `path`: up to and including its last separator
// (kPathSeparators); empty when it holds none.
std::string FolderPart(const std::string& path);

// Returns true when `name` can be the name of a task's section: it holds no
// "]", no line break and no NUL, read by characters of `lead_bytes` (a
// double-byte character's second byte may be that of "]", and the system's
// private-profile functions take such a name whole). A name with one of
// them could not be found again: every run would add a stray section, and
// a line break could write into another one.
bool IsTaskSectionName(const std::string& name, CharSet lead_bytes = ActiveLeadBytes());
// Reads the two tool paths of "COMMON" in `common`, the built-in defaults
// for missing keys.
ToolPathsRec ReadToolPaths(const SettingsGroup& common);
// Returns true when `a` and `b` name the same task, as the settings file
// finds its sections: the same characters of the code page of
// `lead_bytes`, the case of ASCII letters that stand alone aside. Keep,
// --list and --check compare task names only so.
bool SameTaskName(const std::string& a, const std::string& b,
                  CharSet lead_bytes = ActiveLeadBytes());
