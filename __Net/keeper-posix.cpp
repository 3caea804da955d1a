// The keeper on POSIX. Both processes are child subreapers
// (PR_SET_CHILD_SUBREAPER), the keeper the worker's parent: what a tool
// leaves outside its process group comes to the worker, and once the
// worker is gone, to the keeper. Whichever of the two is left ends every
// child it has, round after round until none is left: SIGTERM (to the
// child and, where it leads one, its process group), SIGKILL after the
// grace, each child reaped by its own pid, so that no signal can reach a
// process whose pid was reused. Those sweeps run in a signal handler of
// the worker: only async-signal-safe calls, /proc read with getdents64.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keeper.h"
#include "run_process_internal.h"

namespace {

// The signals the keeper passes on to the worker: the stop signals, and
// those whose default would end the keeper alone. SIGCONT too, so that a
// worker at the password prompt takes echo off again after the keeper was
// stopped and continued (SIGSTOP itself cannot be caught).
const int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCONT};

// The worker; 0 once it has ended (the keeper's handler reads it).
volatile sig_atomic_t g_worker = 0;

// How many children one round takes; more come in the next round.
const size_t kMaxChildren = 512;

struct Child {
  pid_t pid = 0;
  bool leads_group = false;
  bool ignores_term = false;
  bool ended = false;
};

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Nap() {
  const timespec pause{0, 10 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// A decimal number at `text`; `text` moves past it. -1 when there is none.
long ReadNumber(const char*& text, const char* end) {
  long value = -1;
  while (text < end && *text >= '0' && *text <= '9') {
    value = (value < 0 ? 0 : value * 10) + (*text - '0');
    ++text;
  }
  return value;
}

// "/proc/NAME/LEAF" into `path`, which holds 64 bytes.
void ProcPath(char* path, const char* name, const char* leaf) {
  size_t at = 0;
  for (const char* part : {"/proc/", name, leaf}) {
    for (; *part != '\0' && at + 1 < 64; ++part) path[at++] = *part;
  }
  path[at] = '\0';
}

// Reads at most `size` - 1 bytes of a small file; its length, or -1.
ssize_t ReadSmall(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t count;
  do {
    count = read(fd, buffer, size - 1);
  } while (count < 0 && errno == EINTR);
  close(fd);
  if (count >= 0) buffer[count] = '\0';
  return count;
}

// Whether the process NAME ignores SIGTERM (its status's "SigIgn:" mask).
bool IgnoresTerm(const char* name) {
  char path[64];
  ProcPath(path, name, "/status");
  char status[4096];
  const ssize_t count = ReadSmall(path, status, sizeof status);
  if (count <= 0) return false;
  const char* const key = "\nSigIgn:";
  const char* at = nullptr;
  for (ssize_t i = 0; i + 8 <= count; ++i) {
    if (std::memcmp(status + i, key, 8) == 0) {
      at = status + i + 8;
      break;
    }
  }
  if (at == nullptr) return false;
  while (*at == '\t' || *at == ' ') ++at;
  uint64_t mask = 0;
  for (; *at != '\0' && *at != '\n'; ++at) {
    const char ch = *at;
    const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                      : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                      : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                               : -1;
    if (digit < 0) break;
    mask = (mask << 4) | static_cast<uint64_t>(digit);
  }
  return (mask >> (SIGTERM - 1)) & 1;
}

// This process's children from each process's "stat" (the parent is its
// fourth field, after the name in parentheses, which may hold anything),
// at most `most` of them; a zombie among them too.
size_t ListChildren(Child* children, size_t most) {
  const pid_t self = getpid();
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  size_t count = 0;
  alignas(8) char entries[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    // Each entry: inode (8 bytes), offset (8), its length (2), type (1), name.
    for (long at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      if (length == 0) break;
      if (name[0] < '1' || name[0] > '9' || count == most) continue;
      char path[64];
      ProcPath(path, name, "/stat");
      char stat[512];
      const ssize_t size = ReadSmall(path, stat, sizeof stat);
      if (size <= 0) continue;  // ended meanwhile
      const char* close_paren = nullptr;
      for (ssize_t i = size; i-- > 0;) {
        if (stat[i] == ')') {
          close_paren = stat + i;
          break;
        }
      }
      const char* end = stat + size;
      if (close_paren == nullptr || end - close_paren < 5) continue;
      const char* field = close_paren + 4;  // ") S " then the parent
      const long parent = ReadNumber(field, end);
      if (parent != self || field >= end) continue;
      ++field;
      const long group = ReadNumber(field, end);
      const char* digits = name;
      Child& child = children[count++];
      child = Child();
      child.pid = static_cast<pid_t>(ReadNumber(digits, digits + 16));
      child.leads_group = group == child.pid;
      child.ignores_term = IgnoresTerm(name);
    }
  }
  close(proc);
  return count;
}

// Whether `child` has ended; reaps it.
bool Reaped(Child& child) {
  if (child.ended) return true;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(child.pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  child.ended = result == child.pid || (result < 0 && errno == ECHILD);
  return child.ended;
}

void Signal(const Child& child, int number) {
  // Unreaped, the child holds its pid and, as its leader, its group's.
  if (child.leads_group) kill(-child.pid, number);
  kill(child.pid, number);
}

// Ends every child of this process, and those that come to it meanwhile,
// until none is left; async-signal-safe.
void EndEveryChild() {
  static Child children[kMaxChildren];
  // The bound only keeps a process that forks without end from holding us.
  for (int round = 0; round < 100; ++round) {
    const size_t count = ListChildren(children, kMaxChildren);
    if (count == 0) break;
    for (size_t i = 0; i < count; ++i) {
      if (!Reaped(children[i])) Signal(children[i], SIGTERM);
    }
    // A child that ignores SIGTERM is not waited for.
    const int64_t deadline = NowMs() + kStopGraceMs;
    for (;;) {
      bool waiting = false;
      for (size_t i = 0; i < count; ++i) {
        waiting = (!Reaped(children[i]) && !children[i].ignores_term) || waiting;
      }
      if (!waiting || NowMs() >= deadline) break;
      Nap();
    }
    for (size_t i = 0; i < count; ++i) {
      if (Reaped(children[i])) continue;
      Signal(children[i], SIGKILL);
      int status = 0;
      while (waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// The worker's answer to the keeper's end (its parent-death signal): every
// descendant ended, then the worker itself, as a killed program. In the
// main thread, which the handler holds meanwhile, so that the run does no
// more: another thread that takes the signal hands it on.
void OnKeeperGone(int number) {
  const long main_thread = getpid();
  if (syscall(SYS_gettid) != main_thread) {
    syscall(SYS_tgkill, main_thread, main_thread, number);
    return;
  }
  EndEveryChild();
  kill(getpid(), SIGKILL);
}

// The keeper's handler: a signal passed on to the worker. One that the
// terminal sent (Ctrl+C, Ctrl+\, its hang-up) went to the whole process
// group, the worker's copy too.
void PassOn(int number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const pid_t worker = static_cast<pid_t>(g_worker);
  if (worker > 0 && (info == nullptr || info->si_code != SI_KERNEL)) kill(worker, number);
  errno = saved_errno;
}

[[noreturn]] void Keep(pid_t worker) {
  g_worker = worker;
  for (const int number : kPassedOn) {
    struct sigaction current {};
    // A signal the program was started to ignore stays ignored; the worker
    // ignores it as well.
    if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = PassOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(number, &action, nullptr);
  }
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(worker, &status, 0);
  } while (ended < 0 && errno == EINTR);
  g_worker = 0;
  EndEveryChild();
  if (ended == worker && WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    signal(number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(number);
    _exit(128 + number);
  }
  _exit(ended == worker && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

void StartKeeper() {
  const pid_t keeper = getpid();
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t worker = fork();
  // Without a second process the program runs as one, as it would have.
  if (worker < 0) return;
  if (worker > 0) Keep(worker);
  // The subreaper's mark does not pass to a forked child.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const int gone = SIGRTMIN;
  struct sigaction action {};
  action.sa_handler = OnKeeperGone;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(gone, &action, nullptr);
  prctl(PR_SET_PDEATHSIG, gone);
  // The keeper may have been killed before that took effect.
  if (getppid() != keeper) raise(gone);
}
