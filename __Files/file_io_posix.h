// Descriptor-level reads, writes and locks that the POSIX file layers
// (the safe-file layer and the locked file of lines) share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Writes `bytes` at offset `at`; one write call unless the system takes
// less. Returns false when a write fails or takes nothing.
bool WriteAllAt(int fd, const std::string& bytes, off_t at);
// Reads the file behind `fd` from its start to its end into `bytes`.
bool ReadWholeFile(int fd, std::string& bytes);
// Locks `fd` (flock: exclusive or shared; without lock support, ENOLCK,
// the file is used unlocked) and returns true when `name` still names the
// file `fd` holds, `st` then its stat. False when a replace that held the
// lock first has renamed a new file over the name: the caller opens anew.
// `follow`: whether a link at `name` is followed to see what it names.
bool LockAndConfirm(int fd, const std::string& name, bool exclusive, bool follow, struct stat& st);
// Writes `bytes` to the new, empty file `fd` named `temporary`, syncs it,
// closes it and renames it over `path`, so that `path` is the old file or
// the new one, whole. Removes `temporary` when anything fails. The fault
// seam may fail the write and the rename. Relative names are taken in the
// folder `at` (a descriptor, or AT_FDCWD).
bool CommitNewFile(int fd, const std::string& temporary, const std::string& path,
                   const std::string& bytes, int at = AT_FDCWD);
