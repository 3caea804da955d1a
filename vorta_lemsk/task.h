// Task preparation: read and write back the task, its gates, and the
// credentials.
#pragma once

#include <string>
#include <vector>

#include "fs.h"
#include "run_context.h"

// The gates a task passes before its run, in their order.
enum class TaskGate { kInput, kActive, kDatabase, kCopy, kGbak, kDrive, kFolder };

// A gate that refused the task, and the detail line of its error block
// ("not Active" for kActive, whose message is a line of its own).
struct GateRefusal {
  TaskGate gate;
  std::string detail;
};

// What the preparation of a task found beside its gates.
struct TaskNotesRec {
  // The findings about the section's own keys and values (TaskKeyFindings).
  std::vector<std::string> warnings;
  // The section did not exist before this start: the write-back added it.
  bool section_added = false;
  // The task's section as the settings file spells it (the first that
  // SameTaskName finds); "" when it did not exist.
  std::string section;
};

// The destination folder a run uses for the task's `dest`: the program's
// folder `program_dir` when it is empty, with its final separator.
std::string SettledDestination(const std::string& program_dir, std::string dest);
// Passes the gates for `settings`, whose NameDir_dest is settled
// (SettledDestination), and `tool_paths` as "COMMON" holds them; returns
// the refusal of the first gate that refuses, or with `every_gate` the
// refusals of all of them; none when the task may run. Reads only; on
// Windows the drive probe makes and deletes its probe file. The input
// gate (InputRefusals) comes first and nothing relaxes it. The folder
// gate checks owners, write rights and the default ACL only with
// `check_folder_rights` (DestinationTrusted says otherwise) and opens the
// run's folder into `folder` when it passes.
std::vector<GateRefusal> TaskGateRefusals(const ProgramFilesRec& files,
                                          const TaskSettingsRec& settings,
                                          const ToolPathsRec& tool_paths, bool every_gate,
                                          bool check_folder_rights, DestFolder& folder);
// The input gate: whoever can change what the program reads or starts
// chooses what it does with this account's rights. The settings file,
// vorta_lemsk.cfg when it exists, gbak and, with `zip_on` unless the cfg
// chooses the built-in ZIP writer, the archiver, and with `copy_remote`
// rclone and its configuration ([Run] Rclone, RcloneConfig) are checked by
// CheckInputFile (a relative tool path as the run resolves it); one
// refusal for each that fails, e.g. "   Tool: PATH - writable by others". A file that is not there is left to the gates that look for it.
std::vector<GateRefusal> InputRefusals(const ProgramFilesRec& files, const ToolPathsRec& tool_paths,
                                       bool zip_on, bool copy_remote);

// Reads section `task_name` of the settings file into `settings` and writes
// it back in normal form, passes the gates and settles the destination and
// the credentials. The tool paths in `tool_paths` become the files the
// gates checked (a relative path resolved once), and `folder` the folder
// the run's files go into, as its gate opened it. Returns true when the
// run may go on, false after a gate has shown its message; `refusal` then
// receives the message's detail without its indent. `notes` receives the
// findings about the section, which a refusal's message ends with; a
// section the start added is said so, with the task it likely misspells.
bool PrepareTask(const ProgramFilesRec& files, const std::string& task_name,
                 ToolPathsRec& tool_paths, TaskSettingsRec& settings, DestFolder& folder,
                 std::string& refusal, TaskNotesRec& notes);
// The findings of `notes` as the run's report shows them: "   Warning: "
// and the finding.
std::vector<std::string> WarningLines(const TaskNotesRec& notes);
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
