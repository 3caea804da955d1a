// The private-profile service on POSIX: the INI rules of profile_text.h
// over the file, read afresh on every call. A write holds an exclusive
// flock on the settings file for its read-modify-write and replaces the file
// by renaming a synced temporary file over it, so that a reader or a killed
// writer never sees half a file.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profile.h"
#include "profile_text.h"

namespace {

bool ReadAll(int fd, std::string& content) {
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    content.append(buffer, static_cast<std::string::size_type>(count));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  std::string::size_type done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::string::size_type>(count);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A settings file reached through a symbolic link is written where the link
// points, so that the rename keeps the link.
std::string WritePath(const std::string& file) {
  struct stat st;
  if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  char* real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return file;
  std::string target(real);
  free(real);
  return target;
}

// Opens `path` and locks it with `lock` (LOCK_SH or LOCK_EX); with `create`
// a missing file is made, readable and writable by its owner only, as it
// may hold passwords. Returns the descriptor and its stat, or -1.
int OpenLocked(const std::string& path, int lock, bool create, struct stat& st, bool& created) {
  created = false;
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT && create) {
      fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      made = fd >= 0;
    }
    if (fd < 0) return -1;
    // Without lock support (ENOLCK) the file is still used, unlocked.
    int locked;
    do {
      locked = flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    // A writer that held the lock before us may have renamed a new file over
    // the name: then our descriptor holds a stale file, and we start again.
    struct stat named;
    if (fstat(fd, &st) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      created = made;
      return fd;
    }
    close(fd);
  }
}

// Writes `bytes` over the file itself; used only where its folder allows no
// new file, so that no temporary file can be made.
bool WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok =
      WriteAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
}

// Replaces the file `path`, whose stat is `old`, by one holding `bytes`.
bool ReplaceFile(const std::string& path, const struct stat& old, const std::string& bytes) {
  const std::string folder = FolderOf(path);
  std::string temp = folder + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return WriteInPlace(path, bytes);
    return false;
  }
  bool ok = WriteAll(fd, bytes) && fchmod(fd, old.st_mode & 07777) == 0;
  if (ok && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Only root can hand the new file to the old one's owner; for anyone
    // else it stays theirs, which is what the old one was.
    ok = fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && profile_before_rename_hook != nullptr) profile_before_rename_hook();
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is on disk only once the folder is synced.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value) {
  struct stat st;
  bool created = false;
  const int fd = OpenLocked(file, LOCK_SH, false, st, created);
  if (fd < 0) return ProfileDefault(default_value);
  std::string content;
  const bool ok = S_ISREG(st.st_mode) && ReadAll(fd, content);
  close(fd);
  if (!ok) return ProfileDefault(default_value);
  return ProfileLookup(content, section, key, default_value);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  if (file.empty()) return false;
  const std::string path = WritePath(file);
  struct stat st;
  bool created = false;
  const int fd = OpenLocked(path, LOCK_EX, true, st, created);
  if (fd < 0) return false;
  // Refuse what Windows refuses: a file its owner made read-only (root
  // passes permission checks, so the mode bits are looked at as well) or one
  // we may not write, although the rename would replace either.
  std::string content;
  bool ok = S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0 &&
            faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 && ReadAll(fd, content) &&
            ReplaceFile(path, st, ProfileUpdate(content, section, key, value));
  if (!ok && created) unlink(path.c_str());
  close(fd);
  return ok;
}
