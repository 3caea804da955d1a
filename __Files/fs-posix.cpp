// File-system primitives on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs.h"
#include "str_util.h"

const char* const kPathSeparators = "/:";
const char kPathDelimiter = '/';

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& name) { return unlink(name.c_str()) == 0; }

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

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && FileExists(folder + name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}
