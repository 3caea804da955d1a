// The private-profile service on POSIX: the INI rules of profile_text.h
// over the file, read afresh on every call; a UTF-16LE file is read and
// written as such. Only a regular file is a settings file: anything else in
// its place reads as no file and refuses writes, and is opened without
// waiting (a FIFO never blocks us).
//
// A write holds an exclusive flock on the settings file for its
// read-modify-write and a read a shared one, so that no read sees a write of
// this service half done. The write is one of two kinds:
// - Replace: a new file, made in an owner-only folder of the writer's own
//   beside the settings file, is synced, gets the old file's owner and mode
//   and is renamed over the settings file. A writer killed at any moment
//   leaves the old file or the new one, never a mix; what else it leaves is
//   at most its own folder, which nobody else can read and which the next
//   writer removes.
// - In place, where the replace cannot keep the file as it was: the folder
//   allows no new file, the rename is refused, the old owner cannot be kept,
//   or the file has other hard links. Room for longer content is reserved
//   first, the whole new content goes out in one write from the start, and
//   the file is cut to its new length; a full disk leaves the old file. A
//   child process that ignores the signals ending a run does this write, so
//   a killed writer does not stop it. Killing that child too inside its one
//   write of a file larger than a memory page, or a system crash before the
//   sync, can leave the new content's start over the old content's rest.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "profile.h"
#include "profile_text.h"
#include "profile_utf16.h"

namespace {

// As many symbolic links as Linux itself follows in one path.
constexpr int kLinkHops = 40;
// Each retry follows another writer's completed write or a race on the
// file's creation, so the bound is never reached in practice; it only
// ensures that no file-system state keeps us here.
constexpr int kOpenTries = 10000;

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

// Writes `bytes` at offset `at`; one write call unless the system takes less.
bool WriteAllAt(int fd, const std::string& bytes, off_t at) {
  std::string::size_type done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing again.
    if (count <= 0) return false;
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

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file a write goes to: `file` with its symbolic links followed, also a
// dangling one, whose target the write then creates as writing through a
// link does. The rename then replaces the target and keeps the link. False
// for a loop of links.
bool WritePath(const std::string& file, std::string& path) {
  path = file;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<std::string::size_type>(st.st_size) + 256, '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], target.size());
    if (length <= 0 || static_cast<std::string::size_type>(length) >= target.size()) return false;
    target.resize(static_cast<std::string::size_type>(length));
    path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
  }
  return false;
}

// Opens the regular file `path` without blocking and locks it: shared for a
// reader, exclusive for a writer, who opens it for writing and creates it
// when missing, readable and writable by its owner only, as it may hold
// passwords. Returns the descriptor and its stat, or -1.
int OpenLocked(const std::string& path, bool writer, struct stat& st, bool& created) {
  created = false;
  const int flags = (writer ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    int fd = open(path.c_str(), flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT && writer) {
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
      // Another writer made it in between: open that one.
      if (fd < 0 && errno == EEXIST) continue;
      made = fd >= 0;
    }
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return -1;
    }
    // Without lock support (ENOLCK) the file is still used, unlocked.
    int locked;
    do {
      locked = flock(fd, writer ? LOCK_EX : LOCK_SH);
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
  return -1;
}

// True for the name mkdtemp gave a writer's own folder beside the settings
// file `name`: "." name "." and six letters or digits.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::string::size_type i = prefix.size(); i < entry.size(); ++i) {
    const char ch = entry[i];
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
      return false;
    }
  }
  return true;
}

// Removes what killed writers left beside `path`: their own folders with
// the new file in them, or such a file by itself as earlier versions made
// it. Only a writer holding the file's exclusive lock makes one, so while
// we hold it none is in use.
void RemoveLeftovers(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  DIR* dir = opendir(folder.c_str());
  // An unreadable folder only keeps its leftovers; the write goes on.
  if (dir == nullptr) return;
  while (const struct dirent* entry = readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, name)) continue;
    const std::string leftover = folder + "/" + entry->d_name;
    struct stat st;
    if (lstat(leftover.c_str(), &st) != 0) continue;
    // Another user's leftover in a sticky folder cannot be removed; being
    // owner-only, it is left as it is.
    if (S_ISDIR(st.st_mode)) {
      unlink((leftover + "/new").c_str());
      rmdir(leftover.c_str());
    } else if (S_ISREG(st.st_mode)) {
      unlink(leftover.c_str());
    }
  }
  closedir(dir);
}

// Writes `bytes` over the open file `fd`, which holds `old_bytes`.
bool WriteInPlace(int fd, const std::string& old_bytes, const std::string& bytes, bool utf16) {
  const off_t old_size = static_cast<off_t>(old_bytes.size());
  const off_t new_size = static_cast<off_t>(bytes.size());
  // Room for longer content is reserved before any byte changes, so that a
  // full disk refuses the write rather than stopping it half way. File
  // systems without reservation rely on the restore below.
  if (new_size > old_size && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return false;
  }
  // Shorter content that fits a memory page is padded with blanks up to the
  // old length and the file cut after: one page is written by a kill-proof
  // single copy, and a kill before the cut leaves trailing blanks, which
  // read as nothing, rather than the old content's tail. Longer files are
  // not padded, as that would only lengthen the write a kill can tear.
  std::string padded = bytes;
  if (old_bytes.size() <= static_cast<std::string::size_type>(sysconf(_SC_PAGESIZE))) {
    while (padded.size() < old_bytes.size()) padded += utf16 ? std::string(" \0", 2) : " ";
    padded.resize(std::max(bytes.size(), old_bytes.size()));
  }
  if (!WriteAllAt(fd, padded, 0) || (new_size < old_size && ftruncate(fd, new_size) != 0)) {
    // Put the old content back, as far as the system lets us.
    WriteAllAt(fd, old_bytes, 0);
    (void)!ftruncate(fd, old_size);
    return false;
  }
  return fsync(fd) == 0;
}

// WriteInPlace in a child process of its own, which ignores the signals
// that end a run: when this process is killed, even by SIGKILL, the child
// still finishes the write, holding our lock through the shared descriptor.
bool WriteInPlaceToTheEnd(int fd, const std::string& old_bytes, const std::string& bytes,
                          bool utf16) {
  const pid_t pid = fork();
  if (pid < 0) return WriteInPlace(fd, old_bytes, bytes, utf16);
  if (pid == 0) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      signal(signal_number, SIG_IGN);
    }
    _exit(WriteInPlace(fd, old_bytes, bytes, utf16) ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Replaced { kDone, kFailed, kInPlace };

// Replaces the file `path`, whose stat is `old`, by a new file holding
// `bytes`; kInPlace where that cannot keep the file's owner or the folder
// refuses the new file or the rename.
Replaced ReplaceFile(const std::string& path, const struct stat& old, const std::string& bytes) {
  const std::string folder = FolderOf(path);
  // The new file is made in an owner-only folder of its own: it may hold
  // passwords and gets the settings file's mode before its rename, and a
  // killed writer leaves it behind, but nobody else can reach it there.
  std::string own_folder = folder + "/." + NameOf(path) + ".XXXXXX";
  if (mkdtemp(&own_folder[0]) == nullptr) {
    return errno == EACCES || errno == EPERM || errno == EROFS ? Replaced::kInPlace
                                                               : Replaced::kFailed;
  }
  const std::string temp = own_folder + "/new";
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    rmdir(own_folder.c_str());
    return Replaced::kFailed;
  }
  Replaced result = Replaced::kFailed;
  struct stat made;
  bool ok = WriteAllAt(fd, bytes, 0) && fstat(fd, &made) == 0;
  // Only root can hand the new file to another owner; anyone else keeps the
  // owner by writing in place.
  if (ok && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    ok = false;
    if (errno == EPERM) result = Replaced::kInPlace;
  }
  ok = ok && fchmod(fd, old.st_mode & 07777) == 0 && fsync(fd) == 0;
  if (ok && profile_before_rename_hook != nullptr) profile_before_rename_hook();
  if (ok) {
    if (rename(temp.c_str(), path.c_str()) == 0) {
      result = Replaced::kDone;
    } else if (errno == EPERM || errno == EACCES) {
      result = Replaced::kInPlace;  // a sticky folder and another user's file
    }
  }
  close(fd);
  if (result != Replaced::kDone) unlink(temp.c_str());
  rmdir(own_folder.c_str());
  if (result != Replaced::kDone) return result;
  // The rename itself is on disk only once the folder is synced. A folder
  // that cannot be opened or synced still holds the new file, so the write
  // stands; only its survival of a system crash is less sure.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return Replaced::kDone;
}

}  // namespace

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value) {
  struct stat st;
  bool created = false;
  const int fd = OpenLocked(file, false, st, created);
  if (fd < 0) return ProfileDefault(default_value);
  std::string content;
  const bool ok = ReadAll(fd, content);
  close(fd);
  if (!ok) return ProfileDefault(default_value);
  if (IsUtf16LeText(content)) content = Utf16LeToUtf8(content);
  return ProfileLookup(content, section, key, default_value);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  std::string path;
  if (file.empty() || !WritePath(file, path)) return false;
  struct stat st;
  bool created = false;
  const int fd = OpenLocked(path, true, st, created);
  if (fd < 0) return false;
  // Refuse what Windows refuses: a file its owner made read-only. Root
  // opens it for writing all the same, so the mode bits are looked at.
  std::string old_bytes;
  bool ok = (st.st_mode & S_IWUSR) != 0 && ReadAll(fd, old_bytes);
  if (ok) {
    const bool utf16 = IsUtf16LeText(old_bytes);
    const std::string text = utf16 ? Utf16LeToUtf8(old_bytes) : old_bytes;
    const std::string updated = ProfileUpdate(text, section, key, value);
    const std::string bytes = utf16 ? Utf8ToUtf16Le(updated) : updated;
    RemoveLeftovers(path);
    // A replace would leave the file's other hard links with the old content.
    Replaced replaced = st.st_nlink > 1 ? Replaced::kInPlace : ReplaceFile(path, st, bytes);
    if (replaced == Replaced::kInPlace) {
      replaced =
          WriteInPlaceToTheEnd(fd, old_bytes, bytes, utf16) ? Replaced::kDone : Replaced::kFailed;
    }
    ok = replaced == Replaced::kDone;
  }
  if (!ok && created) unlink(path.c_str());
  close(fd);
  return ok;
}
