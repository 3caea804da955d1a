// File-system primitives on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "file_fault.h"
#include "file_io_posix.h"
#include "fs.h"
#include "str_util.h"

const char* const kPathSeparators = "/:";
const char kPathDelimiter = '/';

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileResult RemoveFile(const std::string& name) { return RemoveFileIn(DestFolder(), name); }

uint64_t FileSizeOf(std::string file_name) {
  TrimSpaces(file_name);
  if (file_name.empty()) return 0;
  // Non-blocking, so that a FIFO of that name cannot stall the open.
  const int fd = open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

NewFile CreateNewFile(const std::string& name) { return CreateNewFileIn(DestFolder(), name); }

FileResult AppendToFile(const std::string& name, const std::string& bytes) {
  return AppendToFileIn(DestFolder(), name, bytes);
}

bool NameTaken(const std::string& name) { return NameTakenIn(DestFolder(), name); }

namespace {

// Where the *In functions find `name`: inside the folder's handle, or,
// for a folder without one, by the joined path.
struct Place {
  int at;
  std::string name;
};
Place PlaceOf(const DestFolder& folder, const std::string& name) {
  if (folder.handle >= 0) return Place{static_cast<int>(folder.handle), name};
  return Place{AT_FDCWD, folder.path + name};
}

// True when an account other than the owner may write the folder `st`
// describes. Where a folder has an ACL, its group bits are the ACL's mask,
// the most any named user or group entry grants: without the group write
// bit no entry lets another account write.
bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool OwnedByUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// The folder path of `names` below the root, with its final separator.
std::string FolderPath(const std::vector<std::string>& names) {
  std::string path = "/";
  for (const std::string& name : names) path += name + "/";
  return path;
}

// The names of `path` after one another, pushed so that the first comes
// off `pending` first.
void PushNames(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

// The most links one walk follows, as the system's own path lookup allows.
const int kMaxLinks = 40;

// Walks `path` from the root one name at a time without following any
// link of its own accord and opens (O_PATH) what it names into `opened`,
// its stat in `st`: a folder, or a regular file as the last name. With
// `check_rights` each folder a name is looked up in must be writable by
// no other account unless it has the sticky bit, and each entry on the way
// (the last one too) must belong to this account or root; a link is
// followed only once it has passed. On any answer but kOpened `fault` is
// the entry at fault (a folder with its final separator) and `opened`
// holds nothing. What the last entry's own mode allows is the caller's.
FolderCheck WalkPath(const std::string& path_text, bool check_rights, DestFolder& opened,
                     struct stat& st, std::string& fault) {
  opened = DestFolder();
  fault = path_text;
  std::string path = path_text;
  if (path.empty() || path[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return FolderCheck::kNotFound;
    path = std::string(here) + "/" + path;
  }
  std::vector<std::string> pending;
  PushNames(path, pending);
  // The folders from the root down to where the walk stands, each open,
  // and their names; a link's target is walked from there or the root.
  std::vector<DestFolder> walked;
  std::vector<std::string> names;
  walked.emplace_back();
  walked.back().handle = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (walked.back().handle < 0) return FolderCheck::kNotFound;
  DestFolder file;
  std::string file_path;
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (walked.size() > 1) {
        walked.pop_back();
        names.pop_back();
      }
      continue;
    }
    const int at = static_cast<int>(walked.back().handle);
    struct stat here;
    if (check_rights) {
      // Whoever may write the folder a name is looked up in could put
      // another entry in its place; the sticky bit keeps their hands off
      // entries that are not theirs, and the entry must be ours.
      if (fstat(at, &here) != 0) return FolderCheck::kNotFound;
      if (WritableByOthers(here) && (here.st_mode & S_ISVTX) == 0) {
        fault = FolderPath(names);
        return FolderCheck::kWritableByOthers;
      }
    }
    struct stat entry;
    if (fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FolderCheck::kNotFound;
    if (check_rights && !OwnedByUs(entry)) {
      fault = FolderPath(names) + name;
      if (!S_ISREG(entry.st_mode)) fault += "/";
      return FolderCheck::kOwnedByOther;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (++links > kMaxLinks) return FolderCheck::kNotFound;
      std::string target(PATH_MAX, '\0');
      const ssize_t length = readlinkat(at, name.c_str(), &target[0], target.size());
      if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return FolderCheck::kNotFound;
      }
      target.resize(static_cast<size_t>(length));
      if (target[0] == '/') {
        walked.resize(1);
        names.clear();
      }
      PushNames(target, pending);
      continue;
    }
    // Only the last name may be a file.
    const bool last = pending.empty();
    if (last && S_ISREG(entry.st_mode)) {
      file.handle = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      file_path = FolderPath(names) + name;
    } else if (!S_ISDIR(entry.st_mode)) {
      return FolderCheck::kNotFound;
    }
    DestFolder next;
    if (file.handle < 0) {
      next.handle = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int got = static_cast<int>(file.handle >= 0 ? file.handle : next.handle);
    struct stat now;
    // What was opened must be what was looked at.
    if (got < 0 || fstat(got, &now) != 0 || now.st_dev != entry.st_dev ||
        now.st_ino != entry.st_ino) {
      return FolderCheck::kNotFound;
    }
    if (file.handle >= 0) break;
    names.push_back(name);
    walked.push_back(std::move(next));
  }
  if (file.handle >= 0) {
    opened = std::move(file);
    fault = file_path;
  } else {
    opened = std::move(walked.back());
    fault = FolderPath(names);
  }
  if (fstat(static_cast<int>(opened.handle), &st) != 0) {
    opened = DestFolder();
    return FolderCheck::kNotFound;
  }
  return FolderCheck::kOpened;
}

}  // namespace

std::string AbsoluteFolder(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return folder;
  std::string path = here;
  if (path.empty() || path.back() != '/') path += '/';
  return path + folder;
}

FolderCheck OpenDestFolder(const std::string& folder, bool check_rights, DestFolder& dest,
                           std::string& fault) {
  struct stat st;
  const FolderCheck check = WalkPath(folder, check_rights, dest, st, fault);
  if (check != FolderCheck::kOpened) return check;
  // A file at the end is no folder.
  if (!S_ISDIR(st.st_mode)) {
    dest = DestFolder();
    fault = folder;
    return FolderCheck::kNotFound;
  }
  if (check_rights && WritableByOthers(st)) {
    dest = DestFolder();
    return FolderCheck::kWritableByOthers;
  }
  dest.path = folder;
  return FolderCheck::kOpened;
}

FolderCheck CheckInputFile(const std::string& path, std::string& fault) {
  DestFolder opened;
  struct stat st;
  const FolderCheck check = WalkPath(path, true, opened, st, fault);
  if (check != FolderCheck::kOpened) return check;
  if (!S_ISREG(st.st_mode)) {
    fault = path;
    return FolderCheck::kNotFound;
  }
  if (WritableByOthers(st)) return FolderCheck::kWritableByOthers;
  return FolderCheck::kOpened;
}

bool SharesNewFiles(const DestFolder& folder) {
  if (folder.handle < 0) return false;
  // The ACL is read as the kernel keeps it (the attribute's format: a
  // version, then entries of tag, rights and id), so that no library is
  // needed. An O_PATH descriptor takes no attribute call: the folder is
  // opened for reading, or else reached through its /proc link.
  std::string value(4 + 8 * 8192, '\0');
  ssize_t length = -1;
  const int fd = openat(static_cast<int>(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    length = fgetxattr(fd, "system.posix_acl_default", &value[0], value.size());
    close(fd);
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(folder.handle);
    length = getxattr(link.c_str(), "system.posix_acl_default", &value[0], value.size());
  }
  if (length < 0) {
    // No default ACL, or a file system without ACLs.
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    return true;  // one that cannot be read may give anything away
  }
  const size_t count = length >= 4 ? (static_cast<size_t>(length) - 4) / 8 : 0;
  const uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
  struct Entry {
    uint16_t tag = 0, perm = 0;
    uint32_t id = 0;
  };
  std::vector<Entry> entries(count);
  uint16_t mask = 7;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&entries[i].tag, &value[4 + 8 * i], 2);
    std::memcpy(&entries[i].perm, &value[4 + 8 * i + 2], 2);
    std::memcpy(&entries[i].id, &value[4 + 8 * i + 4], 4);
    if (entries[i].tag == kMask) mask = entries[i].perm;
  }
  for (const Entry& entry : entries) {
    // A new file is its maker's: a named entry for this account gives
    // nothing away.
    const bool masked = entry.tag == kGroupObj || entry.tag == kGroup ||
                        (entry.tag == kUser && entry.id != geteuid());
    if (masked && (entry.perm & mask & 7) != 0) return true;
    if (entry.tag == kOther && (entry.perm & 7) != 0) return true;
  }
  return false;
}

DestFolder::DestFolder(DestFolder&& other) noexcept
    : path(std::move(other.path)), handle(other.handle) {
  other.handle = -1;
}

DestFolder& DestFolder::operator=(DestFolder&& other) noexcept {
  if (this != &other) {
    if (handle >= 0) close(static_cast<int>(handle));
    path = std::move(other.path);
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

DestFolder::~DestFolder() {
  if (handle >= 0) close(static_cast<int>(handle));
}

bool NameTakenIn(const DestFolder& folder, const std::string& name) {
  const Place place = PlaceOf(folder, name);
  struct stat st;
  // A name that cannot be looked at is not known to be free.
  return fstatat(place.at, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool FileExistsIn(const DestFolder& folder, const std::string& name) {
  const Place place = PlaceOf(folder, name);
  struct stat st;
  return fstatat(place.at, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(st.st_mode);
}

uint64_t FileSizeIn(const DestFolder& folder, const std::string& name) {
  const Place place = PlaceOf(folder, name);
  struct stat st;
  if (fstatat(place.at, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

NewFile CreateNewFileIn(const DestFolder& folder, const std::string& name) {
  if (FileFaultNow(FileOp::kWrite, folder.path + name)) return NewFile::kFailed;
  // O_EXCL never follows a link: one at the name counts as taken, as it
  // does for NameTaken.
  const Place place = PlaceOf(folder, name);
  const int fd = openat(place.at, place.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return NewFile::kCreated;
  }
  return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
}

FileResult AppendToFileIn(const DestFolder& folder, const std::string& name,
                          const std::string& bytes) {
  if (FileFaultNow(FileOp::kAppend, folder.path + name)) return FaultFailure(FileOp::kAppend);
  // O_NOFOLLOW: the file is this name's own, never a link's target that
  // another account chose.
  const Place place = PlaceOf(folder, name);
  const int fd = openat(place.at, place.name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return LastFileError();
  FileResult result = FileSucceeded();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error is a full disk's.
      result = FileResult{false, n < 0 ? errno : ENOSPC, false};
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return result;
}

FileResult RemoveFileIn(const DestFolder& folder, const std::string& name) {
  if (FileFaultNow(FileOp::kDelete, folder.path + name)) return FaultFailure(FileOp::kDelete);
  const Place place = PlaceOf(folder, name);
  return unlinkat(place.at, place.name.c_str(), 0) == 0 ? FileSucceeded() : LastFileError();
}

FileResult RenameNewIn(const DestFolder& folder, const std::string& from, const std::string& to) {
  if (FileFaultNow(FileOp::kRename, folder.path + to)) return FaultFailure(FileOp::kRename);
  const Place source = PlaceOf(folder, from);
  const Place target = PlaceOf(folder, to);
  if (renameat2(source.at, source.name.c_str(), target.at, target.name.c_str(),
                RENAME_NOREPLACE) != 0) {
    // A file system without the flag (NFS before 4.x servers, CIFS) takes
    // a link, which fails as well where the name is taken.
    if (errno != EINVAL && errno != ENOSYS) return LastFileError();
    if (linkat(source.at, source.name.c_str(), target.at, target.name.c_str(), 0) != 0) {
      return LastFileError();
    }
    unlinkat(source.at, source.name.c_str(), 0);
  }
  // The new name is on the disk once the folder is.
  const int at = folder.handle >= 0 ? static_cast<int>(folder.handle) : AT_FDCWD;
  const int dir = openat(at, folder.handle >= 0 ? "." : folder.path.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return LastFileError();
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  const FileResult result = synced ? FileSucceeded() : LastFileError();
  close(dir);
  return result;
}

bool SyncFolderIn(const DestFolder& folder, const std::string& name, std::string& reason) {
  if (FileFaultNow(FileOp::kSync, folder.path + name)) {
    reason = std::strerror(ENOSPC);
    return false;
  }
  // The folder the name's entry is in: the handle's, or that of the
  // joined path for a folder without one.
  int dir = -1;
  if (folder.handle >= 0) {
    dir = openat(static_cast<int>(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const std::string path = folder.path + name;
    const std::string::size_type slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) {
    reason = std::strerror(errno);
    return false;
  }
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  if (!synced) reason = std::strerror(errno);
  close(dir);
  return synced;
}

bool FileReadableByOthers(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool FreeSpaceOf(const std::string& folder, uint64_t& bytes) {
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return false;
  bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return true;
}

std::string FileReadError(const std::string& name) {
  // Without blocking: a FIFO in the file's place is no reason to wait.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return std::string();
  }
  return errno == ENOENT || errno == ENOTDIR ? std::string() : std::string(strerror(errno));
}

FileResult ReplaceFileWholeIn(const DestFolder& folder, const std::string& name,
                              const std::string& bytes) {
  const Place place = PlaceOf(folder, name);
  // A name of our own beside the file; a reader that lists the folder for
  // the file's pattern never takes it for the file.
  std::string temporary;
  int fd = -1;
  for (int counter = 1; fd < 0 && counter <= 100; ++counter) {
    temporary = place.name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    fd = openat(place.at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0644);
    if (fd < 0 && errno != EEXIST) return LastFileError();
  }
  if (fd < 0) return FileResult{false, EEXIST, false};
  // The process's umask keeps others out of a run's files; this one is
  // meant to be read.
  if (fchmod(fd, 0644) != 0) {
    const FileResult failed = LastFileError();
    close(fd);
    unlinkat(place.at, temporary.c_str(), 0);
    return failed;
  }
  return CommitNewFile(fd, temporary, place.name, bytes, place.at);
}

bool ReadFileStartIn(const DestFolder& folder, const std::string& name, size_t length,
                     std::string& bytes) {
  const Place place = PlaceOf(folder, name);
  const int fd =
      openat(place.at, place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes.assign(ok ? length : 0, '\0');
  size_t got = 0;
  while (ok && got < length) {
    const ssize_t n = read(fd, &bytes[got], length - got);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return ok;
}

bool ReadFileStart(const std::string& name, size_t length, std::string& bytes) {
  return ReadFileStartIn(DestFolder(), name, length, bytes);
}

bool FileIdentityOf(const std::string& name, FileIdentity& id) {
  return FileIdentityIn(DestFolder(), name, id);
}

bool FileIdentityIn(const DestFolder& folder, const std::string& name, FileIdentity& id) {
  const Place place = PlaceOf(folder, name);
  struct stat st;
  if (fstatat(place.at, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  id.device = static_cast<uint64_t>(st.st_dev);
  id.file_id = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
            static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool FolderIdentityOf(const std::string& folder, std::string& canonical, uint64_t& id) {
  canonical.clear();
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(folder.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  canonical = resolved;
  if (canonical.back() != '/') canonical += '/';
  id = static_cast<uint64_t>(st.st_ino);
  return true;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type spares a look at each file of a large folder; a link,
    // or a file system that does not tell, is looked at.
    const bool file =
        entry->d_type == DT_REG || (entry->d_type != DT_DIR && FileExists(folder + name));
    if (file) names.push_back(name);
  }
  closedir(dir);
  return names;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : handle(other.handle), name(std::move(other.name)) {
  other.handle = -1;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (handle >= 0) close(static_cast<int>(handle));
    handle = other.handle;
    name = std::move(other.name);
    other.handle = -1;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (handle >= 0) close(static_cast<int>(handle));
}

bool OpenFileIn(const DestFolder& folder, const std::string& name, OpenFor purpose,
                OpenedFile& file, std::string& reason) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (purpose) {
    case OpenFor::kRead:
      flags |= O_RDONLY;
      break;
    case OpenFor::kUpdate:
      flags |= O_RDWR;
      break;
    case OpenFor::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      if (FileFaultNow(FileOp::kWrite, folder.path + name)) {
        reason = std::strerror(ENOSPC);
        return false;
      }
      break;
  }
  const Place place = PlaceOf(folder, name);
  const int fd = openat(place.at, place.name.c_str(), flags, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    close(fd);
    return false;
  }
  // Its reads and writes wait as a regular file's do.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = OpenedFile();
  file.handle = fd;
  file.name = folder.path + name;
  return true;
}

bool ReadFileAt(const OpenedFile& file, uint64_t at, char* buffer, size_t length, size_t& got,
                std::string& reason) {
  got = 0;
  if (FileFaultNow(FileOp::kRead, file.name)) {
    reason = std::strerror(EIO);
    return false;
  }
  while (got < length) {
    const ssize_t n = pread(static_cast<int>(file.handle), buffer + got, length - got,
                            static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileAt(const OpenedFile& file, uint64_t at, const char* buffer, size_t length,
                 std::string& reason) {
  if (FileFaultNow(FileOp::kWrite, file.name)) {
    reason = std::strerror(ENOSPC);
    return false;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(static_cast<int>(file.handle), buffer + done, length - done,
                             static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TruncateFileTo(const OpenedFile& file, uint64_t size, std::string& reason) {
  if (FileFaultNow(FileOp::kTruncate, file.name)) {
    reason = std::strerror(EIO);
    return false;
  }
  while (ftruncate(static_cast<int>(file.handle), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool SyncFile(const OpenedFile& file, std::string& reason) {
  if (FileFaultNow(FileOp::kSync, file.name)) {
    reason = std::strerror(ENOSPC);
    return false;
  }
  if (fsync(static_cast<int>(file.handle)) == 0 || errno == EINVAL) return true;
  reason = std::strerror(errno);
  return false;
}

bool FactsOfFile(const OpenedFile& file, OpenedFileFacts& facts, std::string& reason) {
  struct stat st;
  if (fstat(static_cast<int>(file.handle), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.modified = static_cast<int64_t>(st.st_mtime);
  struct tm local;
  // Rounded up to an even second, as an archive's MS-DOS time keeps it.
  const time_t modified = st.st_mtime + (st.st_mtime & 1);
  if (localtime_r(&modified, &local) != nullptr) {
    facts.year = local.tm_year + 1900;
    facts.month = local.tm_mon + 1;
    facts.day = local.tm_mday;
    facts.hour = local.tm_hour;
    facts.minute = local.tm_min;
    facts.second = local.tm_sec;
  }
  facts.mode = static_cast<uint32_t>(st.st_mode);
  facts.uid = static_cast<uint32_t>(st.st_uid);
  facts.gid = static_cast<uint32_t>(st.st_gid);
  facts.read_only = (st.st_mode & S_IWUSR) == 0;
  return true;
}

bool FileNameInUtf8(const std::string& name, std::string& utf8) {
  if (ValidUtf8(name) == name) {
    utf8 = name;
    return true;
  }
  // A name of another system's bytes: Latin-1, each byte its own character.
  utf8.clear();
  for (const char ch : name) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      utf8 += ch;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return true;
}

bool MakePrivateFolderIn(const DestFolder& folder, const std::string& lead, std::string& name,
                         std::string& reason) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = lead;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % 36];
    if (FileFaultNow(FileOp::kWrite, folder.path + candidate)) {
      reason = FileErrorText(FaultFailure(FileOp::kWrite).error);
      return false;
    }
    const Place place = PlaceOf(folder, candidate);
    if (mkdirat(place.at, place.name.c_str(), 0700) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) {
      reason = FileErrorText(errno);
      return false;
    }
  }
  reason = FileErrorText(EEXIST);
  return false;
}

FileResult RemoveFolderIn(const DestFolder& folder, const std::string& name) {
  if (FileFaultNow(FileOp::kDelete, folder.path + name)) return FaultFailure(FileOp::kDelete);
  const Place place = PlaceOf(folder, name);
  return unlinkat(place.at, place.name.c_str(), AT_REMOVEDIR) == 0 ? FileSucceeded()
                                                                   : LastFileError();
}
