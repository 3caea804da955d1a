// A file of lines under its lock, on Windows (locked_file.h). The lock is
// a byte range of the file NAME.lock: a replace renames over the file
// itself, which the system refuses while any handle has it open.
#include <windows.h>

#include "file_fault.h"
#include "fs.h"
#include "locked_file.h"

namespace {

// The lock owner: the lock file's handle, its lock released and the
// handle closed when it goes.
struct LockHold {
  HANDLE file = INVALID_HANDLE_VALUE;
  OVERLAPPED range = {};
  ~LockHold() {
    if (file == INVALID_HANDLE_VALUE) return;
    UnlockFileEx(file, 0, 1, 0, &range);
    CloseHandle(file);
  }
};

// Takes the lock of `name`, exclusive or shared; waits for it.
bool Lock(const std::string& name, bool exclusive, LockHold& hold) {
  hold.file = CreateFileA((name + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hold.file == INVALID_HANDLE_VALUE) return false;
  if (LockFileEx(hold.file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &hold.range) ==
      FALSE) {
    CloseHandle(hold.file);
    hold.file = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

// Opens the regular file `name` itself (a reparse point is not followed).
HANDLE OpenFile(const std::string& name, bool write, bool create, bool& missing) {
  missing = false;
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  create ? OPEN_ALWAYS : OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool WriteAt(HANDLE file, const std::string& bytes, uint64_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at + done);
    where.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(bytes.size() - done);
    if (WriteFile(file, bytes.data() + done, want, &written, &where) == FALSE || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool ReadAll(HANDLE file, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (uint64_t at = 0;;) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD count = 0;
    if (ReadFile(file, buffer, sizeof buffer, &count, &where) == FALSE) {
      return GetLastError() == ERROR_HANDLE_EOF;
    }
    if (count == 0) return true;
    bytes.append(buffer, count);
    at += count;
  }
}

bool CutTo(HANDLE file, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file) != FALSE;
}

}  // namespace

bool AppendToLockedFile(const std::string& name, const std::string& bytes) {
  LockHold lock;
  if (!Lock(name, true, lock)) return false;
  // A replace's copy that is there while we hold the lock was left by a
  // writer killed before its rename (a reparse point there is removed
  // itself, never what it leads to).
  DeleteFileA((name + ".new").c_str());
  bool missing = false;
  const HANDLE file = OpenFile(name, true, true, missing);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size_now;
  bool ok = GetFileSizeEx(file, &size_now) != FALSE;
  const uint64_t size = ok ? static_cast<uint64_t>(size_now.QuadPart) : 0;
  std::string out = bytes;
  if (ok && size > 0) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(size - 1);
    where.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    char last = '\n';
    DWORD count = 0;
    if (ReadFile(file, &last, 1, &count, &where) != FALSE && count == 1 && last != '\n') {
      out.insert(0, "\r\n");
    }
  }
  ok = ok && !FileFaultNow(FileOp::kAppend, name) && WriteAt(file, out, size) &&
       FlushFileBuffers(file) != FALSE;
  if (!ok) CutTo(file, size);
  CloseHandle(file);
  return ok;
}

bool ReadLockedFile(const std::string& name, std::string& bytes) {
  bytes.clear();
  LockHold lock;
  if (!Lock(name, false, lock)) return false;
  bool missing = false;
  const HANDLE file = OpenFile(name, false, false, missing);
  if (file == INVALID_HANDLE_VALUE) return missing;
  const bool ok = ReadAll(file, bytes);
  CloseHandle(file);
  return ok;
}

bool ReplaceLockedFile(const std::string& name,
                       const std::function<std::string(const std::string&)>& edit) {
  LockHold lock;
  if (!Lock(name, true, lock)) return false;
  bool missing = false;
  HANDLE file = OpenFile(name, false, false, missing);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string old_bytes;
  bool ok = ReadAll(file, old_bytes);
  CloseHandle(file);
  const std::string bytes = ok ? edit(old_bytes) : std::string();
  if (!ok || bytes == old_bytes) return ok;
  // Only the holder of the exclusive lock writes this name; a killed
  // writer's copy is simply overwritten by the next.
  const std::string temp = name + ".new";
  const HANDLE copy = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return false;
  ok = !FileFaultNow(FileOp::kWrite, temp) && WriteAt(copy, bytes, 0) &&
       FlushFileBuffers(copy) != FALSE;
  CloseHandle(copy);
  ok = ok && !FileFaultNow(FileOp::kRename, name) &&
       MoveFileExA(temp.c_str(), name.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}
