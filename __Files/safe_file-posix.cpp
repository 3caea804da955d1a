// The safe-file layer of the POSIX settings service (safe_file.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "file_fault.h"
#include "file_io_posix.h"
#include "path.h"
#include "safe_file.h"

namespace {

// As many symbolic links as Linux itself follows in one path.
constexpr int kLinkHops = 40;
// Each retry follows another writer's completed write or a race on the
// file's creation, so the bound is never reached in practice; it only
// ensures that no file-system state keeps us here.
constexpr int kOpenTries = 10000;
// The coarsest grain of file times in use: FAT keeps 2 seconds. Two changes
// within one grain can leave a file with the same times.
constexpr int64_t kTimeGrainNs = 2000000000;

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The folder of `path` as a name to open: its folder part, or "./".
std::string FolderOf(const std::string& path) {
  const std::string folder = SplitPath(path, "/").folder;
  return folder.empty() ? "./" : folder;
}

// The file a replace goes to: `file` with its symbolic links followed, also a
// dangling one, whose target the replace then creates as writing through a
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
    path = target[0] == '/' ? target : SplitPath(path, "/").folder + target;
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
    // A writer that held the lock before us may have renamed a new file over
    // the name: then our descriptor holds a stale file, and we start again.
    if (LockAndConfirm(fd, path, writer, true, st)) {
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
  const std::string name = SplitPath(path, "/").name;
  DIR* dir = opendir(folder.c_str());
  // An unreadable folder only keeps its leftovers; the write goes on.
  if (dir == nullptr) return;
  while (const struct dirent* entry = readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, name)) continue;
    const std::string leftover = folder + entry->d_name;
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
bool WriteInPlace(int fd, const std::string& old_bytes, const std::string& bytes,
                  const std::string& blank) {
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
    while (padded.size() < old_bytes.size()) padded += blank;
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
                          const std::string& blank) {
  const pid_t pid = fork();
  if (pid < 0) return WriteInPlace(fd, old_bytes, bytes, blank);
  if (pid == 0) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      signal(signal_number, SIG_IGN);
    }
    _exit(WriteInPlace(fd, old_bytes, bytes, blank) ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets the lock of `held` go; a file the hold made and never replaced is
// removed first, while the lock still keeps everyone else from it.
void Release(HeldFile& held) {
  if (held.fd < 0) return;
  if (held.created && !held.replaced) unlink(held.path.c_str());
  close(held.fd);
  held.fd = -1;
}

enum class Replaced { kDone, kFailed, kInPlace };

// Replaces the held file by a new file holding `bytes`; kInPlace where that
// cannot keep the file's owner or the folder refuses the new file or the
// rename.
Replaced ReplaceByRename(const HeldFile& held, const std::string& bytes) {
  const std::string folder = FolderOf(held.path);
  // The new file is made in an owner-only folder of its own: it may hold
  // passwords and gets the settings file's mode before its rename, and a
  // killed writer leaves it behind, but nobody else can reach it there.
  std::string own_folder = folder + "." + SplitPath(held.path, "/").name + ".XXXXXX";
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
  if (ok && (made.st_uid != held.owner || made.st_gid != held.group) &&
      fchown(fd, held.owner, held.group) != 0) {
    ok = false;
    if (errno == EPERM) result = Replaced::kInPlace;
  }
  ok = ok && fchmod(fd, held.st_mode & 07777) == 0 && fsync(fd) == 0;
  // A rename the tests make fail leaves the old file, as a refused one does.
  ok = ok && !FileFaultNow(FileOp::kRename, held.path);
  if (ok) {
    if (rename(temp.c_str(), held.path.c_str()) == 0) {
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

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

HeldFile::~HeldFile() { Release(*this); }

HeldFile::HeldFile(HeldFile&& other) noexcept { *this = std::move(other); }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    Release(*this);
    fd = std::exchange(other.fd, -1);
    path = std::move(other.path);
    mode = other.mode;
    created = other.created;
    replaced = other.replaced;
    st_mode = other.st_mode;
    owner = other.owner;
    group = other.group;
    links = other.links;
    stamp = other.stamp;
    settled = other.settled;
  }
  return *this;
}

bool HoldFile(const std::string& name, HoldMode mode, HeldFile& held) {
  held = HeldFile();
  std::string path = name;
  if (mode == HoldMode::kReplace && (name.empty() || !WritePath(name, path))) return false;
  struct stat st;
  bool created = false;
  const int fd = OpenLocked(path, mode == HoldMode::kReplace, st, created);
  if (fd < 0) return false;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  held.fd = fd;
  held.path = path;
  held.mode = mode;
  held.created = created;
  held.st_mode = st.st_mode;
  held.owner = st.st_uid;
  held.group = st.st_gid;
  held.links = st.st_nlink;
  held.stamp = FileStamp{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
                         Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  held.settled =
      std::max(held.stamp.modified_ns, held.stamp.changed_ns) + kTimeGrainNs < Nanoseconds(now);
  return true;
}

bool ReadHeldFile(const HeldFile& held, std::string& bytes) {
  bytes.clear();
  if (held.fd < 0) return false;
  bytes.reserve(held.stamp.size);
  return ReadWholeFile(held.fd, bytes);
}

bool HeldFileHolds(const HeldFile& held, const std::string& bytes) {
  if (held.fd < 0 || held.stamp.size != bytes.size()) return false;
  char buffer[65536];
  std::string::size_type at = 0;
  for (;;) {
    const ssize_t count = pread(held.fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return at == bytes.size();
    const auto length = static_cast<std::string::size_type>(count);
    if (at + length > bytes.size() || bytes.compare(at, length, buffer, length) != 0) return false;
    at += length;
  }
}

bool ReplaceHeldFile(HeldFile& held, const std::string& old_bytes, const std::string& bytes,
                     const std::string& blank) {
  // Refuse what Windows refuses: a file its owner made read-only. Root
  // opens it for writing all the same, so the mode bits are looked at.
  if (held.fd < 0 || held.mode != HoldMode::kReplace || held.replaced ||
      (held.st_mode & S_IWUSR) == 0) {
    return false;
  }
  // The file already is what the replace would make of it.
  if (&bytes == &old_bytes || bytes == old_bytes) return true;
  RemoveLeftovers(held.path);
  // A rename would leave the file's other hard links with the old content.
  Replaced replaced = held.links > 1 ? Replaced::kInPlace : ReplaceByRename(held, bytes);
  if (replaced == Replaced::kInPlace) {
    replaced = WriteInPlaceToTheEnd(held.fd, old_bytes, bytes, blank) ? Replaced::kDone
                                                                      : Replaced::kFailed;
  }
  held.replaced = replaced == Replaced::kDone;
  return held.replaced;
}
