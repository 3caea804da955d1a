// The drive probe on Windows: create and delete a file in the root folder of
// the drive that the path's first character names.
#include <windows.h>

#include "file_util.h"
#include "fs.h"
#include "str_util.h"

bool CanWriteToDrive(std::string path) {
  TrimSpaces(path);
  if (path.empty()) return false;
  // The first free name, so that a probe file another process holds, or one
  // left behind, is neither opened nor deleted.
  const std::string probe = UniqueName(std::string(1, path[0]) + ":\\~!789.~~~");
  bool result = false;
  const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    result = true;
    CloseHandle(file);
  }
  // Deleted whatever happened; a name that was never created fails harmlessly.
  RemoveFile(probe);
  return result;
}
