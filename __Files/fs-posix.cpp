// File-system primitives on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_fault.h"
#include "fs.h"
#include "str_util.h"

const char* const kPathSeparators = "/:";
const char kPathDelimiter = '/';

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& name) {
  if (FileFaultNow(FileOp::kDelete, name)) return false;
  return unlink(name.c_str()) == 0;
}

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

NewFile CreateNewFile(const std::string& name) {
  if (FileFaultNow(FileOp::kWrite, name)) return NewFile::kFailed;
  // O_EXCL never follows a link: one at the name counts as taken.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return NewFile::kCreated;
  }
  return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
}

bool AppendToFile(const std::string& name, const std::string& bytes) {
  if (FileFaultNow(FileOp::kAppend, name)) return false;
  // O_NOFOLLOW: the file is this name's own, never a link's target that
  // another account chose.
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

bool FolderWritableByOthers(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0;
}

bool FileReadableByOthers(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool ReplaceFileWhole(const std::string& path, const std::string& bytes) {
  // A name of our own beside the file; a reader that lists the folder for
  // the file's pattern never takes it for the file.
  std::string temporary;
  int fd = -1;
  for (int counter = 1; fd < 0 && counter <= 100; ++counter) {
    temporary = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The process's umask keeps others out of a run's files; this one is
  // meant to be read.
  bool ok = fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool ReadFileStart(const std::string& name, size_t length, std::string& bytes) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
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

bool FileIdentityOf(const std::string& name, FileIdentity& id) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.file_id = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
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
