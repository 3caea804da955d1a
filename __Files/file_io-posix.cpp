/*
 * Reads and writes whole byte strings through descriptors, resuming after interrupted or partial
 * calls, and supports replacing a file under readers. CommitNewFile writes through WriteAllAt and
 * renames last; LockAndConfirm lets another process notice that such a rename happened while it
 * waited.
 */
#include <errno.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "file_fault.h"
#include "file_io_posix.h"

bool WriteAllAt(int fd, const std::string& bytes, off_t at) {
  std::string::size_type done = 0;
  while (done < bytes.size()) {
    // If 4 of 10 bytes for offset 100 are taken, the next call writes the other 6 at 104.
    const ssize_t count =
        pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::string::size_type>(count);
  }
  return true;
}

bool ReadWholeFile(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t count = pread(fd, buffer, sizeof buffer, at);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    bytes.append(buffer, static_cast<std::string::size_type>(count));
    at += count;
  }
}

bool LockAndConfirm(int fd, const std::string& name, bool exclusive, bool follow, struct stat& st) {
  int locked;
  do {
    locked = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  struct stat named;
  const int looked = follow ? stat(name.c_str(), &named) : lstat(name.c_str(), &named);
  // Device and inode are compared together, as an inode number is unique only within one file
  // system.
  return fstat(fd, &st) == 0 && looked == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

bool CommitNewFile(int fd, const std::string& temporary, const std::string& path,
                   const std::string& bytes, int at) {
  bool ok = !FileFaultNow(FileOp::kWrite, temporary) && WriteAllAt(fd, bytes, 0) && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  ok = ok && !FileFaultNow(FileOp::kRename, path) &&
       renameat(at, temporary.c_str(), at, path.c_str()) == 0;
  if (!ok) unlinkat(at, temporary.c_str(), 0);
  return ok;
}
