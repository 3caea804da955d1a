// A file of lines under its lock, on POSIX (locked_file.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "file_fault.h"
#include "file_io_posix.h"
#include "locked_file.h"
#include "path.h"

namespace {

// Each retry follows a replace that renamed a new file over the name while
// we waited for the lock; the bound only ensures that we never loop.
constexpr int kOpenTries = 1000;

// How often the lock is asked for while another process holds it.
constexpr auto kLockRetry = std::chrono::milliseconds(20);

// Takes the lock of `fd` within `wait`; false when another process held it
// all that time. Any other failure is left to LockAndConfirm.
bool LockWithin(int fd, bool exclusive, std::chrono::milliseconds wait) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() - start >= wait) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Opens the file `name` and locks it, exclusive for a writer, shared for a
// reader; with `create` a missing file is made, owner-only. A link at the
// name is not followed. Returns the descriptor, or -1 (`missing` tells
// whether nothing was there, `busy` whether the lock was not had in time).
int OpenLocked(const std::string& name, bool exclusive, bool create, bool& missing, bool& busy) {
  missing = false;
  busy = false;
  const auto wait = std::chrono::milliseconds(FileWaitMs(kLockedFileWaitMs));
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    int flags = (exclusive ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    const int fd = open(name.c_str(), flags, 0600);
    if (fd < 0) {
      missing = errno == ENOENT;
      return -1;
    }
    // Only a file of this account that nobody else may write can hold what
    // this account decides on.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      close(fd);
      // Not the system's refusal but ours: this file is not ours to use.
      errno = EPERM;
      return -1;
    }
    if (!LockWithin(fd, exclusive, wait)) {
      busy = true;
      close(fd);
      return -1;
    }
    // A replace that held the lock before us has put a new file at the
    // name: ours is the old one, and we start again.
    if (LockAndConfirm(fd, name, exclusive, false, st)) return fd;
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// The rename is on disk only once the folder is synced; a folder that
// cannot be synced still holds the new file.
void SyncFolderOf(const std::string& name) {
  std::string folder = SplitPath(name, "/").folder;
  if (folder.empty()) folder = "./";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
}

// The name a replace's new file of `name` is made at, for mkostemp: hidden,
// with the program's marker, so that no name a person gives a copy of the
// file can be taken for it.
std::string ReplacementTemplate(const std::string& name) {
  const PathParts parts = SplitPath(name, "/");
  return parts.folder + "." + parts.name + kReplacementMarker + "XXXXXX";
}

// Removes the new files of replaces that were killed before their rename:
// ".NAME.vl-new." and mkostemp's six letters and digits beside `name`
// (ReplacementTemplate), each a regular file of this account. Called under
// the exclusive lock, which every replace holds while its new file is
// there. No other name beside the record is touched: an administrator's
// "NAME.backup" or "NAME.202612" is not the program's.
void RemoveLeftReplacements(const std::string& name) {
  const PathParts parts = SplitPath(name, "/");
  const std::string folder = parts.folder.empty() ? "./" : parts.folder;
  const std::string lead = SplitPath(ReplacementTemplate(name), "/").name;
  const size_t lead_size = lead.size() - 6;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const auto alphanumeric = [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
  };
  while (const dirent* entry = readdir(dir)) {
    const std::string found = entry->d_name;
    if (found.size() != lead.size() || found.compare(0, lead_size, lead, 0, lead_size) != 0 ||
        !std::all_of(found.begin() + static_cast<std::ptrdiff_t>(lead_size), found.end(),
                     alphanumeric)) {
      continue;
    }
    struct stat st;
    if (fstatat(dirfd(dir), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      (void)unlinkat(dirfd(dir), found.c_str(), 0);
    }
  }
  closedir(dir);
}

// A failed access's result: false, with the reason where it is asked for.
bool Failed(std::string* reason, bool busy) {
  if (reason != nullptr) *reason = busy ? kLockedFileBusy : "";
  return false;
}

// A failed open's result: busy, or the system's error.
FileResult OpenFailure(bool busy) { return busy ? FileBusy() : LastFileError(); }

}  // namespace

FileResult AppendToLockedFile(const std::string& name, const std::string& bytes) {
  bool missing = false;
  bool busy = false;
  const int fd = OpenLocked(name, true, true, missing, busy);
  if (fd < 0) return OpenFailure(busy);
  RemoveLeftReplacements(name);
  struct stat st;
  FileResult result = fstat(fd, &st) == 0 ? FileSucceeded() : LastFileError();
  const off_t size = result ? st.st_size : 0;
  std::string out = bytes;
  char last = '\n';
  if (result && size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
    out.insert(0, "\r\n");
  }
  if (!result) {
  } else if (FileFaultNow(FileOp::kAppend, name)) {
    result = FaultFailure(FileOp::kAppend);
  } else if (!WriteAllAt(fd, out, size)) {
    result = LastFileError();
  } else if (FileFaultNow(FileOp::kSync, name)) {
    result = FaultFailure(FileOp::kSync);
  } else if (fsync(fd) != 0) {
    result = LastFileError();
  }
  // Nothing of a failed append stays, so that no later line is joined to it.
  if (!result && size >= 0) (void)!ftruncate(fd, size);
  if (result && size == 0) SyncFolderOf(name);
  close(fd);
  return result;
}

bool ReadLockedFile(const std::string& name, std::string& bytes, std::string* reason) {
  bytes.clear();
  bool missing = false;
  bool busy = false;
  const int fd = OpenLocked(name, false, false, missing, busy);
  if (fd < 0) return missing || Failed(reason, busy);
  const bool ok = ReadWholeFile(fd, bytes);
  close(fd);
  return ok;
}

FileResult ReplaceLockedFile(const std::string& name,
                             const std::function<std::string(const std::string&)>& edit) {
  bool missing = false;
  bool busy = false;
  const int fd = OpenLocked(name, true, false, missing, busy);
  if (fd < 0) return OpenFailure(busy);
  std::string old_bytes;
  FileResult result = ReadWholeFile(fd, old_bytes) ? FileSucceeded() : LastFileError();
  const std::string bytes = result ? edit(old_bytes) : std::string();
  if (result && bytes != old_bytes) {
    // mkostemp makes the new file owner-only, beside the old one.
    std::string temp = ReplacementTemplate(name);
    const int temp_fd = mkostemp(&temp[0], O_CLOEXEC);
    result = temp_fd >= 0 ? CommitNewFile(temp_fd, temp, name, bytes) : LastFileError();
    if (result) SyncFolderOf(name);
  }
  close(fd);
  return result;
}
