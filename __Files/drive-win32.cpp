// The drive probe on Windows: create and delete a file in the root folder of
// the drive that the path names and, where that is refused, in the path's
// own folder.
#include <windows.h>

#include "code_page.h"
#include "file_io_win32.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "str_util.h"

namespace {

// How often a probe name that another process took after it was found free
// is passed over for the next free one. Runs that start together probe at
// the same moment; only this many of them at once would exhaust it.
constexpr int kProbeAttempts = 100;

bool IsSlash(char ch) { return ch == '\\' || ch == '/'; }

// Returns the root folder that `path` names: for a path that begins with
// two slashes (either kind) its share's, "\\server\share\" as written
// ("" when it names no share); else its first character followed by ":\".
std::string ProbeRoot(const std::string& path) {
  if (path.size() < 2 || !IsSlash(path[0]) || !IsSlash(path[1])) {
    return std::string(1, path[0]) + ":\\";
  }
  // Server and share names may hold double-byte characters.
  const CharSet lead_bytes = ActiveLeadBytes();
  const std::string::size_type server_end = FindFirstOf(path, "\\/", lead_bytes, 2);
  if (server_end == std::string::npos || server_end == 2) return std::string();
  const std::string::size_type share_end = FindFirstOf(path, "\\/", lead_bytes, server_end + 1);
  if (share_end == std::string::npos || share_end == server_end + 1) return std::string();
  return path.substr(0, share_end + 1);
}

// Returns true when a probe file could be created in `folder` (ending in
// its separator); the file is deleted again.
bool ProbeIn(const std::string& folder) {
  const std::string base = folder + "~!789.~~~";
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    // The first free name, so that a probe file another process holds, or one
    // left behind, is not touched.
    const std::string probe = UniqueName(base);
    const HANDLE file = CreateFileW(SystemPath(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      // Only a file this call created is deleted; a failed delete does not
      // make the drive less writable.
      RemoveFile(probe);
      return true;
    }
    // A name that exists now was created by someone else after it was found
    // free, most likely by another run's probe: take the next free name.
    // Every other refusal is the folder's answer. A folder of the probe's
    // name counts as a free name and stays in the way, so it is one too.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesW(SystemPath(probe).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool CanWriteToDrive(std::string path) {
  TrimSpaces(path);
  if (path.empty()) return false;
  const std::string root = ProbeRoot(path);
  if (!root.empty() && ProbeIn(root)) return true;
  // A standard account may not create files in C:\, and a drive or a share
  // may refuse its root to accounts that may write a folder below it: then
  // the folder itself is probed.
  const std::string folder = SplitPath(path).folder;
  return !folder.empty() && folder != root && ProbeIn(folder);
}
