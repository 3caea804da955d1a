// The Windows file layers' shared pieces (file_io_win32.h).
#include <algorithm>

#include "file_io_win32.h"

std::wstring LongForm(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

std::wstring SystemPath(const std::string& name) {
  const int length =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::wstring::size_type>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], length);
  // A folder's path must leave room for a file name of 8.3 characters.
  if (wide.size() < MAX_PATH - 12) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (written == 0 || written >= needed) return wide;
  full.resize(written);
  // A name the system reads as a device stays as it is.
  if (full.compare(0, 4, L"\\\\.\\") == 0) return wide;
  return LongForm(full);
}

bool HeldByOther(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

namespace {

// The pause before the next try of an access that another process holds
// up: from 10 ms, doubled every time up to 500 ms, never past the bound.
DWORD NextPause(DWORD& pause, DWORD waited, uint32_t wait_ms) {
  const DWORD now = std::min<DWORD>(pause, wait_ms - waited);
  pause = std::min<DWORD>(pause * 2, 500);
  return now;
}

}  // namespace

HANDLE OpenWithin(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags, uint32_t wait_ms) {
  const DWORD start = GetTickCount();
  DWORD pause = 10;
  for (;;) {
    const HANDLE file =
        CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    const DWORD waited = GetTickCount() - start;
    if (!HeldByOther(error) || waited >= wait_ms) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    Sleep(NextPause(pause, waited, wait_ms));
  }
}

DWORD RenameOverWithin(const std::wstring& from, const std::wstring& to, uint32_t wait_ms) {
  const DWORD start = GetTickCount();
  DWORD pause = 10;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && !HeldByOther(error)) return error;
    const DWORD waited = GetTickCount() - start;
    if (waited >= wait_ms) return error;
    Sleep(NextPause(pause, waited, wait_ms));
  }
}

