// The task section of the settings file: read into TaskSettingsRec and
// written back in normal form.
#pragma once

#include <string>

#include "program.h"

// Reads the nine task keys and "Keep" of section `task_name` of the
// settings file `settings_path`.
TaskSettingsRec ReadTaskSettings(const std::string& settings_path, const std::string& task_name);
// Writes the nine values into section `task_name`, in the fixed key order,
// each through its own guarded write.
void WriteTaskSettings(const std::string& settings_path, const std::string& task_name,
                       const TaskSettingsRec& settings);

// Returns the folder part of `path`: up to and including its last separator
// (kPathSeparators); empty when it holds none.
std::string FolderPart(const std::string& path);
