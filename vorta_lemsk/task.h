// Task preparation: read and write back the task, its gates, and the
// credentials.
#pragma once

#include <string>

#include "fs.h"
#include "run_records.h"

// Reads section `task_name` of the settings file into `settings` and writes
// it back in normal form, passes the gates and settles the destination and
// the credentials. The tool paths in `tool_paths` become the files the
// gates checked (a relative path resolved once), and `folder` the folder
// the run's files go into, as its gate opened it. Returns true when the
// run may go on, false after a gate has shown its message; `refusal` then
// receives the message's detail without its indent.
bool PrepareTask(const ProgramFilesRec& files, const std::string& task_name,
                 ToolPathsRec& tool_paths, TaskSettingsRec& settings, DestFolder& folder,
                 std::string& refusal);
// Returns true when the optional file `config_path` sets "TrustDestination"
// in section "Run" to 1 or more: the destination's owners and modes are
// then not checked (a file system whose modes say nothing), only that it
// exists.
bool DestinationTrusted(const std::string& config_path);
// Asks on the console for what `settings` leaves empty, then applies the
// fallback credentials of `config_path`.
void AskCredentials(const std::string& config_path, TaskSettingsRec& settings);

// The credentials used when none are configured or typed, from the optional
// file `config_path` ("vorta_lemsk.cfg" beside the executable; section
// "Fallback", keys "User" and "Password"); "SYSDBA" and "plovbrint" when it
// has none.
std::string FallbackUser(const std::string& config_path);
std::string FallbackPassword(const std::string& config_path);
