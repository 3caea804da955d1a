// The program's own ZIP writer: adds one file to an archive as a deflated
// entry, compressing it in chunks on several threads. The archive is
// written in place: the new entry goes where the central directory stood,
// and a new directory follows it once the entry is whole. A failed or
// stopped addition puts the old directory back, so the archive is as it
// was; a new archive that it made is removed again.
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
// it cannot continue (one with data before its first entry or parts on
// several disks) and an entry name the archive holds already.
ZipResult AddFileToZip(const DestFolder& folder, const std::string& archive,
                       const std::string& file, const std::string& entry, const ZipOptions& options,
                       const ZipHooks& hooks);
