// The lock one process holds while it runs a task, so that a second start
// of the same task sees the first and does not run. The system frees it
// when its holder ends, however it ends.
//
// POSIX: a flock of the lock file itself, opened with O_NOFOLLOW and
// refused unless a regular file of this account with no other link that
// others may not write; a refused file is left as it is. Windows: LockFileEx on a byte far past the file's text, so that
// the holder's text stays readable while the lock is held.
#pragma once

#include <cstdint>
#include <string>

enum class TaskLockResult { kTaken, kHeld, kFailed };

// A held task lock; it goes with the record (or with the process).
struct TaskLock {
  TaskLock() = default;
  ~TaskLock();
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  intptr_t handle = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// Takes the lock file `path` without waiting, made when missing (owner
// only). kTaken: `lock` holds it and the file holds `holder_text` in place
// of what an earlier holder left. kHeld: another process holds it, and
// `holder_text` receives what that holder wrote ("" when it has written
// nothing yet). kFailed: the file cannot be made, opened or trusted;
// `reason`, when given, says why: the system's text, or "not a regular
// file", "has another link", "owned by another account", "writable by
// others".
TaskLockResult TakeTaskLock(const std::string& path, std::string& holder_text, TaskLock& lock,
                            std::string* reason = nullptr);
