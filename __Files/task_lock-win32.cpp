// The task lock on Windows (task_lock.h).
#include <windows.h>

#include <chrono>
#include <thread>

#include "file_fault.h"
#include "file_io_win32.h"
#include "system_text.h"
#include "task_lock.h"

namespace {

// The locked byte lies far past any holder's text, which stays readable:
// a byte-range lock keeps others from reading the bytes it covers.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// As on POSIX: a reader that comes between a holder's lock and its text
// waits this many times 10 ms for the line's end.
constexpr int kTextTries = 50;

std::string TextOf(HANDLE file) {
  char buffer[256];
  DWORD count = 0;
  OVERLAPPED at = {};
  if (ReadFile(file, buffer, sizeof buffer, &count, &at) == FALSE) return std::string();
  return std::string(buffer, count);
}

}  // namespace

TaskLock::~TaskLock() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

TaskLockResult TakeTaskLock(const std::string& path, std::string& holder_text, TaskLock& lock,
                            std::string* reason) {
  const auto refuse = [reason](DWORD error) {
    if (reason != nullptr) *reason = SystemErrorText(error);
    return TaskLockResult::kFailed;
  };
  // Not inheritable: the tools a run starts do not keep the lock. Shared
  // with every access, so that a reader of the holder's text (a person, a
  // scanner) never keeps the next start out; one that has the file to
  // itself is waited for as a replace waits for it.
  const HANDLE file = OpenWithin(SystemPath(path), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, FileWaitMs(kReplaceWaitMs));
  if (file == INVALID_HANDLE_VALUE) return refuse(GetLastError());
  OVERLAPPED range = {};
  range.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) ==
      FALSE) {
    const DWORD error = GetLastError();
    const bool held = error == ERROR_LOCK_VIOLATION;
    std::string text;
    for (int attempt = 0; held && attempt < kTextTries; ++attempt) {
      text = TextOf(file);
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseHandle(file);
    if (!held) return refuse(error);
    holder_text = text;
    return TaskLockResult::kHeld;
  }
  DWORD written = 0;
  OVERLAPPED start = {};
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      SetEndOfFile(file) == FALSE ||
      WriteFile(file, holder_text.data(), static_cast<DWORD>(holder_text.size()), &written,
                &start) == FALSE ||
      written != holder_text.size()) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return refuse(error);
  }
  lock.handle = reinterpret_cast<intptr_t>(file);
  return TaskLockResult::kTaken;
}
