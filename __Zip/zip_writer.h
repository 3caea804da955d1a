// The program's own ZIP writer: adds one file to an archive as a deflated
// entry, compressing it in chunks on several threads. The archive is
// written in place: the new entry goes where the central directory stood,
// and a new directory follows it once the entry is whole. Before the first
// byte over the old directory, that directory and the archive's old end go
// to a journal beside it (zip_journal.h), synced, which goes once the
// archive is synced: a kill or a power loss is undone at the task's next
// start. A failed or stopped addition puts the old directory back, so the
// archive is as it was; a new archive that it made is removed again.
#pragma once

#include <string>

#include "fs.h"
#include "zip_options.h"

struct ZipResult {
  bool ok = false;
  std::string reason;  // why it failed, in the system's words where it has them
};

// Adds the file `file` as the entry `entry` to the archive `archive`, both
// bare names inside `folder` (or paths with a default folder). Creates the
// archive when nothing of its name exists. Refuses an archive whose layout
// does not add up (kZipRefused, zip_layout.h) and an entry name the
// archive holds already ("entry exists"). A name beyond ASCII is stored in
// UTF-8 (FileNameInUtf8) with flag bit 11. A thread that cannot be started
// fails it (kZipNoThread and the system's words).
ZipResult AddFileToZip(const DestFolder& folder, const std::string& archive,
                       const std::string& file, const std::string& entry, const ZipOptions& options,
                       const ZipHooks& hooks);
