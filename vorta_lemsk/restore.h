// Restoring a recorded run into a new database, and restore drills that
// prove a kept run still restores.
#pragma once

#include <string>
#include <vector>

#include "run_context.h"

// Carries out `items`: "--restore NAME [STAMP] TARGET [--from-copy]",
// "--restore-from MANIFEST TARGET" or "--verify NAME [STAMP|oldest|all]
// [--from-copy]". The run's file is taken from where the record says it
// is (the local folder, else the task's CopyTo), proven against the
// record's size and SHA-256, its archive tested entry by entry with the
// program's own reader, the backup taken out into a folder of this
// account's own beside the target, and restored with `gbak -c` (the
// password in gbak's environment only). Under the task's lock; one
// "restore" or "verified" line in the record for each run. Returns 0 when
// every restore was good, 3 when one failed, 2 when it was refused (the
// arguments, the lock, a target that exists, no such run), whatever
// [Run] ExitCodes says.
int RestoreOption(const ProgramFilesRec& files, const std::vector<std::string>& items);

// Returns true when `target` names a database through a server
// ("SERVER:PATH", the server's name two characters or more), not a file.
bool IsServerDatabase(const std::string& target);
