// The runner on POSIX: fork and execve by the resolved path with the items
// as they are (never a shell, never a PATH search), standard input from
// /dev/null, stdout and stderr into one pipe, poll on the pipes and waitpid
// without blocking. The stop signals are recorded by a handler that wakes
// the poll through a pipe of its own.
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "run_process_internal.h"

extern char** environ;

namespace {

// How long one poll lasts at most, so that a tool whose output pipe stays
// open after its end (held by a child of its own) is still seen to end.
const int kPollSliceMs = 50;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile sig_atomic_t g_stop_signal = 0;
// The handler writes a byte here, so that a poll in progress returns.
int g_wake[2] = {-1, -1};
struct sigaction g_saved_actions[kStopSignalCount];
bool g_catching = false;

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    (void)!write(g_wake[1], &byte, 1);
  }
  errno = saved_errno;
}

void DrainWake() {
  char buffer[64];
  while (read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

void CloseOutput(ToolRun& run) {
  if (run.output >= 0) close(static_cast<int>(run.output));
  run.output = -1;
}

// Reads at most `budget` bytes of what the pipe holds now; false once it
// has reached its end.
bool ReadSome(ToolRun& run, size_t index, const ToolLineSink& on_line, size_t budget) {
  char buffer[65536];
  while (budget > 0) {
    const ssize_t count =
        read(static_cast<int>(run.output), buffer, std::min(sizeof buffer, budget));
    if (count > 0) {
      HandOutOutput(run, index, buffer, static_cast<size_t>(count), on_line);
      budget -= static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of the pipe, or an error that ends it all the same
  }
  return true;
}

// Records the end that waitpid gave: `ended` is its result.
void RecordEnd(ToolRun& run, pid_t ended, int status) {
  run.running = false;
  run.end = ToolEnd();
  // waitpid failed: SIGCHLD ignored by whoever set up this process lets
  // the system reap the tool, and then nobody can tell how it ended.
  if (ended <= 0) return;
  if (WIFEXITED(status)) {
    run.end = ToolEnd{ToolEndKind::kExited, static_cast<uint32_t>(WEXITSTATUS(status))};
  } else if (WIFSIGNALED(status)) {
    run.end = ToolEnd{ToolEndKind::kSignaled, static_cast<uint32_t>(WTERMSIG(status))};
  }
}

pid_t WaitPid(pid_t pid, int& status, int options) {
  pid_t ended;
  do {
    ended = waitpid(pid, &status, options);
  } while (ended < 0 && errno == EINTR);
  return ended;
}

// Sees whether the tool has ended; if so, takes what its pipe already
// holds, closes the pipe (a child of the tool may hold it open and write
// on) and records the end.
void CheckEnded(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  int status = 0;
  const pid_t ended = WaitPid(static_cast<pid_t>(run.process), status, WNOHANG);
  if (ended == 0) return;
  if (run.output >= 0) {
    ReadSome(run, index, on_line, kReadPerWake);
    CloseOutput(run);
  }
  HandOutRest(run, index, on_line);
  RecordEnd(run, ended, status);
}

// A descriptor of ours above the standard three, so that setting those up
// in the child cannot overwrite it.
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecTool(pid_t parent, const char* program, char* const* argv, char* const* envp,
                           const char* work_dir, int input, int output, int error_pipe) {
  // Our handlers must not run here; ignored signals stay ignored for the
  // tool, but SIGPIPE and SIGCHLD, which this program sets for itself,
  // go back to their defaults.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0) continue;
    const bool ours = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    if (ours || number == SIGPIPE || number == SIGCHLD) signal(number, SIG_DFL);
  }
  // A tool must not outlive the program, also when the program is killed.
  // The parent may have ended before this took effect.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int error = 0;
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(output, STDERR_FILENO) < 0) {
    error = errno;
  } else if (work_dir != nullptr && chdir(work_dir) != 0) {
    error = errno;
  } else {
    // Nothing else of ours reaches the tool: a pipe it held would keep its
    // reader waiting. Close-on-exec, so that the error pipe works to the end.
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, argv, envp);
    error = errno;
  }
  (void)!write(error_pipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

// A file of any name is started by execve as it is, a script by its "#!"
// line, never through a shell that reads the items.
bool IsBatchFile(const std::string&) { return false; }

std::string ResolveProgramPath(const std::string& program) {
  if (program.empty() || program[0] == '/') return program;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return program;
  return std::string(here) + "/" + program;
}

bool StartTool(const ToolCall& call, ToolRun& run) {
  StopTool(run);
  ReleaseTool(run);
  run.pending.clear();
  run.end = ToolEnd();
  run.passed_on = 0;
  if (call.program.empty()) return false;

  const std::string program = ResolveProgramPath(call.program);
  std::vector<std::string> items;
  items.reserve(call.args.size() + 1);
  items.push_back(call.program);
  items.insert(items.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  // Made before the fork: between fork and exec the child only execs.
  std::vector<std::string> environment;
  std::vector<char*> envp;
  char* const* tool_environment = environ;
  if (!call.environment.empty()) {
    std::vector<std::string> current;
    for (char** item = environ; *item != nullptr; ++item) current.emplace_back(*item);
    environment = ToolEnvironment(current, call.environment, false);
    for (std::string& item : environment) envp.push_back(&item[0]);
    envp.push_back(nullptr);
    tool_environment = envp.data();
  }

  // Close-on-exec: a second tool started meanwhile must not hold this pipe.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return false;
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return false;
  }
  const int input = AboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int write_end = AboveStandard(output[1]);
  const int error_end = AboveStandard(error_pipe[1]);

  // No handler of ours may run in the child before it has reset them.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t parent = getpid();
  const pid_t pid = input >= 0 && write_end >= 0 && error_end >= 0 ? fork() : -1;
  if (pid == 0) {
    ExecTool(parent, program.c_str(), argv.data(), tool_environment,
             call.work_dir.empty() ? nullptr : call.work_dir.c_str(), input, write_end, error_end);
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  for (const int fd : {input, write_end, error_end}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    close(output[0]);
    close(error_pipe[0]);
    return false;
  }
  // The error pipe closes at the exec; a number in it means there was none.
  int error = 0;
  ssize_t got;
  do {
    got = read(error_pipe[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (got > 0) {
    int status = 0;
    WaitPid(pid, status, 0);
    close(output[0]);
    return false;
  }
  fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  run.process = pid;
  run.output = output[0];
  run.running = true;
  return true;
}

bool WaitForTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
  const int64_t deadline = SteadyMs() + std::max(timeout_ms, 0);
  for (;;) {
    PassOnStopSignal(runs);
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    bool any_running = false;
    for (size_t i = 0; i < runs.size(); ++i) {
      ToolRun& run = *runs[i];
      if (!run.running) continue;
      CheckEnded(run, i, on_line);
      if (!run.running) continue;
      any_running = true;
      if (run.output >= 0) {
        fds.push_back(pollfd{static_cast<int>(run.output), POLLIN, 0});
        owners.push_back(i);
      }
    }
    if (!any_running) return true;
    const int64_t left = deadline - SteadyMs();
    if (left <= 0) return false;
    const size_t tool_fds = fds.size();
    if (g_wake[0] >= 0) fds.push_back(pollfd{g_wake[0], POLLIN, 0});
    // With every pipe closed only the end itself is left to wait for.
    const int slice = static_cast<int>(std::min<int64_t>(left, tool_fds == 0 ? 5 : kPollSliceMs));
    const int ready = poll(fds.data(), fds.size(), slice);
    if (ready <= 0) continue;
    if (fds.size() > tool_fds && fds.back().revents != 0) DrainWake();
    for (size_t k = 0; k < tool_fds; ++k) {
      if (fds[k].revents == 0) continue;
      ToolRun& run = *runs[owners[k]];
      if (!ReadSome(run, owners[k], on_line, kReadPerWake)) CloseOutput(run);
    }
  }
}

void PassOnStopSignal(const std::vector<ToolRun*>& runs) {
  const int stop = g_stop_signal;
  if (stop == 0) return;
  const int64_t now = SteadyMs();
  for (ToolRun* run : runs) {
    if (!run->running) continue;
    const pid_t pid = static_cast<pid_t>(run->process);
    if (run->passed_on == 0) {
      kill(pid, stop);
      run->passed_on = stop;
      run->passed_on_at = now;
    } else if (run->passed_on != SIGKILL && now - run->passed_on_at >= kStopGraceMs) {
      kill(pid, SIGKILL);
      run->passed_on = SIGKILL;
    }
  }
}

void StopTool(ToolRun& run) {
  if (!run.running) return;
  CloseOutput(run);
  const pid_t pid = static_cast<pid_t>(run.process);
  kill(pid, SIGTERM);
  const int64_t deadline = SteadyMs() + kStopGraceMs;
  int status = 0;
  pid_t ended = WaitPid(pid, status, WNOHANG);
  while (ended == 0 && SteadyMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = WaitPid(pid, status, WNOHANG);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    ended = WaitPid(pid, status, 0);
  }
  run.pending.clear();
  RecordEnd(run, ended, status);
}

void ReleaseTool(ToolRun& run) { CloseOutput(run); }

void CatchStopSignals() {
  if (g_catching) return;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Console and log writes go on after the handler; the poll is woken.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_saved_actions[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (g_saved_actions[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
  g_catching = true;
}

void ReleaseStopSignals() {
  if (!g_catching) return;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], &g_saved_actions[i], nullptr);
  }
  g_catching = false;
}

int StopSignal() { return g_stop_signal; }

void EndByStopSignal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}
