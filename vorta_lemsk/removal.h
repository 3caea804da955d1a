// The one way Keep removes a file a run made: only while the file at its
// name is still the one the record names.
#pragma once

#include <functional>
#include <string>

#include "fs.h"
#include "report.h"

// What became of one recorded file.
enum class Removal {
  kGone,     // removed now, or by another run's Keep meanwhile
  kMissing,  // nothing was at its name
  kChanged,  // another file, or the file changed since: kept
  kFailed,   // the deletion failed: kept
};

// Removes the file at the bare `name` inside `folder`, which the report
// calls `path`, when `same` finds its identity the recorded one; looked at
// and removed inside the opened folder, never through a link. A changed
// file is reported ("   Keep: PATH - changed since its run, kept") and
// kept; a removal is reported ("   Delete: PATH"), and a failed one with
// the system's reason.
Removal RemoveIfUnchanged(const DestFolder& folder, const std::string& name,
                          const std::string& path,
                          const std::function<bool(const FileIdentity&)>& same,
                          RunReport& report);
