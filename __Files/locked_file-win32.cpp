// A file of lines under its lock, on Windows (locked_file.h). The lock is
// a byte range of the file NAME.lock: a replace renames over the file
// itself, which the system refuses while any handle has it open.
#include <windows.h>

#include "file_fault.h"
#include "file_io_win32.h"
#include "fs.h"
#include "locked_file.h"
#include "path.h"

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

// How often the lock is asked for while another process holds it.
const DWORD kLockRetryMs = 20;

// How a try to take the lock ended.
enum class Locking { kHeld, kNoLockFile, kBusy, kFailed };

// Takes the lock of `name`, exclusive or shared, within kLockedFileWaitMs.
// With `create` a missing lock file is made; without, none is, and
// kNoLockFile tells that there was none to take.
Locking Lock(const std::string& name, bool exclusive, bool create, LockHold& hold) {
  // A process that has the lock file to itself (a scanner) is waited for
  // within the same bound as the lock.
  const DWORD wait_ms = FileWaitMs(kLockedFileWaitMs);
  hold.file = OpenWithin(SystemPath(name + ".lock"), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, wait_ms);
  if (hold.file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (HeldByOther(error)) return Locking::kBusy;
    return !create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
               ? Locking::kNoLockFile
               : Locking::kFailed;
  }
  const DWORD start = GetTickCount();
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  for (;;) {
    hold.range = OVERLAPPED{};
    if (LockFileEx(hold.file, flags, 0, 1, 0, &hold.range) != FALSE) return Locking::kHeld;
    const DWORD error = GetLastError();
    const bool held_by_other = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    if (!held_by_other || GetTickCount() - start >= wait_ms) {
      CloseHandle(hold.file);
      hold.file = INVALID_HANDLE_VALUE;
      return held_by_other ? Locking::kBusy : Locking::kFailed;
    }
    Sleep(kLockRetryMs);
  }
}

// A failed access's result: false, with the reason where it is asked for.
bool Failed(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

bool LockFailed(std::string* reason, Locking locking) {
  return Failed(reason, locking == Locking::kBusy ? kLockedFileBusy : "");
}

// A failed lock's result: busy, or the system's error.
FileResult LockFailure(Locking locking) {
  return locking == Locking::kBusy ? FileBusy() : LastFileError();
}

// Opens the regular file `name` itself (a reparse point is not followed).
// A process that has it to itself (a backup agent, a scanner) is waited for
// as long as the lock is (kLockedFileWaitMs); past that `busy` is set.
HANDLE OpenFile(const std::string& name, bool write, bool create, bool& missing, bool& busy) {
  missing = false;
  busy = false;
  const HANDLE file = OpenWithin(SystemPath(name), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 create ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 FileWaitMs(kLockedFileWaitMs));
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    busy = HeldByOther(error);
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

// The name of a replace's new file beside `name`: hidden by its leading
// dot as on POSIX and with the program's marker, so that no copy a person
// makes of the file has it. Only the holder of the exclusive lock writes it.
std::string ReplacementName(const std::string& name) {
  const PathParts parts = SplitPath(name);
  return parts.folder + "." + parts.name + kReplacementMarker + "new";
}

}  // namespace

FileResult AppendToLockedFile(const std::string& name, const std::string& bytes) {
  LockHold lock;
  const Locking locking = Lock(name, true, true, lock);
  if (locking != Locking::kHeld) return LockFailure(locking);
  // A replace's copy that is there while we hold the lock was left by a
  // writer killed before its rename (a reparse point there is removed
  // itself, never what it leads to).
  DeleteFileW(SystemPath(ReplacementName(name)).c_str());
  bool missing = false;
  bool busy = false;
  const HANDLE file = OpenFile(name, true, true, missing, busy);
  if (file == INVALID_HANDLE_VALUE) return busy ? FileBusy() : LastFileError();
  LARGE_INTEGER size_now;
  FileResult result = GetFileSizeEx(file, &size_now) != FALSE ? FileSucceeded() : LastFileError();
  const uint64_t size = result ? static_cast<uint64_t>(size_now.QuadPart) : 0;
  std::string out = bytes;
  if (result && size > 0) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(size - 1);
    where.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
    char last = '\n';
    DWORD count = 0;
    if (ReadFile(file, &last, 1, &count, &where) != FALSE && count == 1 && last != '\n') {
      out.insert(0, "\r\n");
    }
  }
  if (!result) {
  } else if (FileFaultNow(FileOp::kAppend, name)) {
    result = FaultFailure(FileOp::kAppend);
  } else if (!WriteAt(file, out, size)) {
    result = LastFileError();
  } else if (FileFaultNow(FileOp::kSync, name)) {
    result = FaultFailure(FileOp::kSync);
  } else if (FlushFileBuffers(file) == FALSE) {
    result = LastFileError();
  }
  if (!result) CutTo(file, size);
  CloseHandle(file);
  return result;
}

bool ReadLockedFile(const std::string& name, std::string& bytes, std::string* reason) {
  bytes.clear();
  LockHold lock;
  // A read makes no lock file: without one, no access has held the lock
  // yet, and every replace renames a whole file over the name, so the read
  // sees the file before it or after it.
  const Locking locking = Lock(name, false, false, lock);
  if (locking != Locking::kHeld && locking != Locking::kNoLockFile) {
    return LockFailed(reason, locking);
  }
  bool missing = false;
  bool busy = false;
  const HANDLE file = OpenFile(name, false, false, missing, busy);
  if (file == INVALID_HANDLE_VALUE) return missing || Failed(reason, busy ? kLockedFileBusy : "");
  const bool ok = ReadAll(file, bytes);
  CloseHandle(file);
  return ok || Failed(reason, "");
}

FileResult ReplaceLockedFile(const std::string& name,
                             const std::function<std::string(const std::string&)>& edit) {
  LockHold lock;
  const Locking locking = Lock(name, true, true, lock);
  if (locking != Locking::kHeld) return LockFailure(locking);
  bool missing = false;
  bool busy = false;
  HANDLE file = OpenFile(name, false, false, missing, busy);
  if (file == INVALID_HANDLE_VALUE) return busy ? FileBusy() : LastFileError();
  std::string old_bytes;
  FileResult result = ReadAll(file, old_bytes) ? FileSucceeded() : LastFileError();
  CloseHandle(file);
  const std::string bytes = result ? edit(old_bytes) : std::string();
  if (!result || bytes == old_bytes) return result;
  // Only the holder of the exclusive lock writes this name; a killed
  // writer's copy is simply overwritten by the next.
  const std::string temp_name = ReplacementName(name);
  const std::wstring temp = SystemPath(temp_name);
  const HANDLE copy = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return LastFileError();
  if (FileFaultNow(FileOp::kWrite, temp_name)) {
    result = FaultFailure(FileOp::kWrite);
  } else if (!WriteAt(copy, bytes, 0)) {
    result = LastFileError();
  } else if (FileFaultNow(FileOp::kSync, temp_name)) {
    result = FaultFailure(FileOp::kSync);
  } else if (FlushFileBuffers(copy) == FALSE) {
    result = LastFileError();
  }
  CloseHandle(copy);
  if (result && FileFaultNow(FileOp::kRename, name)) {
    result = FaultFailure(FileOp::kRename);
  } else if (result) {
    // A reader of the record (a backup agent, a scanner) holds it only for
    // a while; the rename waits for it.
    const DWORD error = RenameOverWithin(temp, SystemPath(name), FileWaitMs(kReplaceWaitMs));
    if (error != 0) result = FileResult{false, static_cast<int>(error), false};
  }
  if (!result) DeleteFileW(temp.c_str());
  return result;
}
