// The drive probe on POSIX. There are no drive letters to probe: a path can
// be written when the file system that holds it is not mounted read-only.
// Nothing is created, so no probe file can be left behind.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "file_util.h"
#include "path.h"
#include "str_util.h"

namespace {

// Returns the nearest existing folder on the way up from `path`; relative
// paths end at the current folder.
std::string NearestFolder(std::string path) {
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
    const std::string folder = SplitPath(path, "/").folder;
    if (folder.empty()) return ".";
    if (folder == "/") return "/";
    path = folder.substr(0, folder.size() - 1);
  }
}

}  // namespace

bool CanWriteToDrive(std::string path) {
  TrimSpaces(path);
  if (path.empty()) return false;
  struct statvfs fs;
  if (statvfs(NearestFolder(path).c_str(), &fs) != 0) return false;
  return (fs.f_flag & ST_RDONLY) == 0;
}
