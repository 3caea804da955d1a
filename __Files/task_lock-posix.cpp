// The task lock on POSIX (task_lock.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "file_io_posix.h"
#include "system_text.h"
#include "task_lock.h"

namespace {

// A holder writes its text right after it took the lock; a reader that
// comes in between waits this many times 10 ms for the line's end.
constexpr int kTextTries = 50;

std::string TextOf(int fd) {
  std::string text;
  char buffer[256];
  const ssize_t count = pread(fd, buffer, sizeof buffer, 0);
  if (count > 0) text.assign(buffer, static_cast<std::string::size_type>(count));
  return text;
}

}  // namespace

TaskLock::~TaskLock() {
  if (handle >= 0) close(static_cast<int>(handle));
}

TaskLockResult TakeTaskLock(const std::string& path, std::string& holder_text, TaskLock& lock,
                            std::string* reason) {
  const auto refuse = [reason](const std::string& why) {
    if (reason != nullptr) *reason = why;
    return TaskLockResult::kFailed;
  };
  // A link at the name is not followed (ELOOP), and a FIFO does not block.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    return refuse(errno == ELOOP ? "a link" : SystemErrorText(static_cast<unsigned long>(errno)));
  }
  // Another account that may write the file could forge a holder; a file
  // with another link is another name's too, and the holder's text would
  // overwrite it.
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0) {
    why = "cannot be read";
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_nlink != 1) {
    why = "has another link";
  } else if (st.st_uid != geteuid()) {
    why = "owned by another account";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "writable by others";
  }
  if (why != nullptr) {
    close(fd);
    return refuse(why);
  }
  int locked = 0;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    std::string text;
    for (int attempt = 0; held && attempt < kTextTries; ++attempt) {
      text = TextOf(fd);
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int error = errno;
    close(fd);
    if (!held) return refuse(SystemErrorText(static_cast<unsigned long>(error)));
    holder_text = text;
    return TaskLockResult::kHeld;
  }
  if (ftruncate(fd, 0) != 0 || !WriteAllAt(fd, holder_text, 0)) {
    const int error = errno;
    close(fd);
    return refuse(SystemErrorText(static_cast<unsigned long>(error)));
  }
  lock.handle = fd;
  return TaskLockResult::kTaken;
}
