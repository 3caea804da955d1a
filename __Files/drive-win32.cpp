// The drive probe on Windows: create and delete a file in the root folder of
// the drive that the path's first character names.
#include <windows.h>

#include "file_util.h"
#include "fs.h"
#include "str_util.h"

namespace {

// How often a probe name that another process took after it was found free
// is passed over for the next free one. Runs that start together probe at
// the same moment; only this many of them at once would exhaust it.
constexpr int kProbeAttempts = 100;

}  // namespace

bool CanWriteToDrive(std::string path) {
  TrimSpaces(path);
  if (path.empty()) return false;
  const std::string base = std::string(1, path[0]) + ":\\~!789.~~~";
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // The first free name, so that a probe file another process holds, or one
    // left behind, is not touched.
    const std::string probe = UniqueName(base);
    const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      // Only a file this call created is deleted; a failed delete does not
      // make the drive less writable.
      RemoveFile(probe);
      return true;
    }
    // A name that exists now was created by someone else after it was found
    // free, most likely by another run's probe: take the next free name.
    // Every other refusal is the drive's answer. A folder of the probe's
    // name counts as a free name and stays in the way, so it is one too.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesA(probe.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
  }
  return false;
}
