// A file of lines that several processes read and append to at once, each
// access under the file's lock: an append is whole and synced before the
// lock goes, and the file is never rewritten in place; a replace makes a
// new file, syncs it and renames it over the old one, under the same lock.
//
// POSIX: the lock is a flock of the file itself; a file made is readable
// and writable by its owner only, and a file that is not a regular file of
// the running account, or that others may write, is refused (it could not
// be this account's own). Windows: a byte-range lock of a file "NAME.lock"
// beside it, so that no handle of ours is open on the file when a replace
// renames over it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_result.h"

// How long an access waits for the lock while another process holds it.
constexpr uint32_t kLockedFileWaitMs = 30000;
// What the name of a replace's new file adds to ".NAME" beside the file
// (followed by six letters or digits on POSIX); only a file of that name
// is ever removed as a killed replace's leftover.
inline const char* const kReplacementMarker = ".vl-new.";
// The reason a failed access gives when the lock was not had in time.
inline const char* const kLockedFileBusy = "busy";

// Appends `bytes` to the file `name`, made when it is missing. A replace's
// new file that a killed writer left beside it (hidden, kReplacementMarker)
// is removed first; nothing else beside it is touched. Where an
// earlier append was cut short, a line end comes first, so that `bytes`
// start a line of their own; an append that fails leaves the file as it
// was. Succeeds when all was written and synced; a failure is busy
// (FileResult::busy) when the lock was not had within kLockedFileWaitMs.
FileResult AppendToLockedFile(const std::string& name, const std::string& bytes);
// Reads the file `name` whole into `bytes`. A missing file reads as empty;
// returns false when it cannot be read or is refused (`reason` as above).
// A read makes nothing: on Windows, where the lock is a file of its own, a
// read that finds no lock file reads without the lock.
bool ReadLockedFile(const std::string& name, std::string& bytes, std::string* reason = nullptr);
// Replaces the content of the existing file `name` by what `edit` makes of
// it. Succeeds when the new content is in place (or equals the old); a
// failure leaves the file as it was (busy as above). On Windows the rename
// waits up to 10 s for another process to let go of the file.
FileResult ReplaceLockedFile(const std::string& name,
                             const std::function<std::string(const std::string&)>& edit);
