// The runner on POSIX: fork and execve by the resolved path with the items
// as they are (never a shell, never a PATH search), standard input from
// /dev/null, stdout and stderr into one pipe, poll on the pipes and waitpid
// without blocking. Each tool runs in a process group of its own, kept by
// a small process that ends the group when this program dies; every stop
// goes to the whole group.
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

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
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

// What wakes a tool's group keeper: the kernel sends it when this program
// ends (PR_SET_PDEATHSIG).
const int kKeeperWake = SIGUSR2;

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

// Where a stop of the tool goes: its whole process group.
pid_t StopTarget(const ToolRun& run) {
  return run.job > 0 ? -static_cast<pid_t>(run.job) : static_cast<pid_t>(run.process);
}

// Kills what is left of the tool's process group, its keeper included, and
// waits for the keeper. Until then the keeper, our child, holds the group's
// number, so the kill cannot reach a group that is not the tool's.
void EndGroup(ToolRun& run) {
  if (run.job <= 0) return;
  const pid_t keeper = static_cast<pid_t>(run.job);
  kill(-keeper, SIGKILL);
  int status = 0;
  WaitPid(keeper, status, 0);
  run.ended_group = run.job;
  run.job = -1;
}

// A child of this program as /proc shows it.
struct Child {
  pid_t pid = 0;
  pid_t group = 0;
  bool zombie = false;
};

// This program's children, from each process's "stat" (the parent is its
// fourth field, after the name in parentheses, which may hold anything).
std::vector<Child> ChildrenOfThis() {
  std::vector<Child> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // A process that ends meanwhile fails the read (ESRCH): it is no child
    // any more.
    const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(),
                        O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t count = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (count <= 0) continue;
    const std::string stat(buffer, static_cast<size_t>(count));
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 1));
    char state = 0;
    long parent = 0, group = 0;
    if (!(fields >> state >> parent >> group) || parent != self) continue;
    children.push_back(Child{static_cast<pid_t>(std::atol(entry->d_name)),
                             static_cast<pid_t>(group), state == 'Z'});
  }
  closedir(proc);
  return children;
}

// The keeper of a tool's process group, between fork and its end: only
// async-signal-safe calls. Forked before the tool, it makes the group and
// stays in it, so that the group's number is ours for as long as the tool
// or a child of it may use it. It waits for one thing only, this
// program's end: when the program dies without a chance to stop its tools
// (SIGKILL), the kernel's parent-death signal wakes it, and it kills the
// whole group, itself included. Otherwise the program kills the group.
[[noreturn]] void KeepGroup(pid_t parent) {
  setpgid(0, 0);
  // It holds nothing of ours: a pipe or a console it held open would keep
  // a reader waiting.
  close_range(0, ~0U, 0);
  // The stops passed on to the group are for the tool; the keeper stays.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Every signal is blocked since the fork; the wake-up is taken by
  // sigwaitinfo.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kKeeperWake);
  prctl(PR_SET_PDEATHSIG, kKeeperWake);
  // The program may have ended before that took effect.
  if (getppid() == parent) {
    while (sigwaitinfo(&wake, nullptr) < 0) {
    }
  }
  kill(0, SIGKILL);
  _exit(0);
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
  EndGroup(run);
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
[[noreturn]] void ExecTool(pid_t parent, pid_t group, const char* program, char* const* argv,
                           char* const* envp, const char* work_dir, int input, int output,
                           int error_pipe) {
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
  // Into its keeper's group; the parent does the same, whichever comes first.
  if (setpgid(0, group) != 0) {
    error = errno;
  } else if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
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

bool MayExecute(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

std::string ResolveProgramPath(const std::string& program) {
  if (program.empty() || program[0] == '/') return program;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return program;
  return std::string(here) + "/" + program;
}

namespace {

// Records why the tool could not be started.
bool NotStarted(ToolRun& run, int error) {
  run.start_error = std::strerror(error);
  return false;
}

}  // namespace

bool StartTool(const ToolCall& call, ToolRun& run) {
  StopTool(run);
  ReleaseTool(run);
  run.pending.clear();
  run.end = ToolEnd();
  run.passed_on = 0;
  run.start_error.clear();
  if (call.program.empty()) return NotStarted(run, ENOENT);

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
  if (pipe2(output, O_CLOEXEC) != 0) return NotStarted(run, errno);
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(output[0]);
    close(output[1]);
    return NotStarted(run, error);
  }
  const int input = AboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int write_end = AboveStandard(output[1]);
  const int error_end = AboveStandard(error_pipe[1]);
  int error = input >= 0 && write_end >= 0 && error_end >= 0 ? 0 : errno;

  // No handler of ours may run in the children before they have reset them.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t parent = getpid();
  const pid_t keeper = error == 0 ? fork() : -1;
  if (keeper == 0) KeepGroup(parent);
  if (keeper < 0 && error == 0) error = errno;
  // Made here too, so that the tool can join it whoever runs first.
  if (keeper > 0) setpgid(keeper, keeper);
  const pid_t pid = keeper > 0 ? fork() : -1;
  if (pid == 0) {
    ExecTool(parent, keeper, program.c_str(), argv.data(), tool_environment,
             call.work_dir.empty() ? nullptr : call.work_dir.c_str(), input, write_end, error_end);
  }
  if (pid < 0 && error == 0) error = errno;
  // Before it can start a child of its own; fails harmlessly once it has
  // joined or exec'd.
  if (pid > 0) setpgid(pid, keeper);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  for (const int fd : {input, write_end, error_end}) {
    if (fd >= 0) close(fd);
  }
  run.job = keeper > 0 ? keeper : -1;
  if (pid < 0) {
    close(output[0]);
    close(error_pipe[0]);
    EndGroup(run);
    return NotStarted(run, error);
  }
  // The error pipe closes at the exec; a number in it means there was none.
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(error_pipe[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (got > 0) {
    int status = 0;
    WaitPid(pid, status, 0);
    close(output[0]);
    EndGroup(run);
    return NotStarted(run, exec_error);
  }
  fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  run.process = pid;
  run.output = output[0];
  run.running = true;
  return true;
}

bool PumpTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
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
    const int wake = static_cast<int>(StopWakeHandle());
    if (wake >= 0) fds.push_back(pollfd{wake, POLLIN, 0});
    // With every pipe closed only the end itself is left to wait for.
    const int slice = static_cast<int>(std::min<int64_t>(left, tool_fds == 0 ? 5 : kPollSliceMs));
    const int ready = poll(fds.data(), fds.size(), slice);
    if (ready <= 0) continue;
    if (fds.size() > tool_fds && fds.back().revents != 0) DrainStopWake();
    for (size_t k = 0; k < tool_fds; ++k) {
      if (fds[k].revents == 0) continue;
      ToolRun& run = *runs[owners[k]];
      if (!ReadSome(run, owners[k], on_line, kReadPerWake)) CloseOutput(run);
    }
  }
}

void PassOnStopSignal(const std::vector<ToolRun*>& runs) {
  const int stop = StopSignal();
  if (stop == 0) return;
  const int64_t now = SteadyMs();
  for (ToolRun* run : runs) {
    if (!run->running) continue;
    const pid_t target = StopTarget(*run);
    if (run->passed_on == 0) {
      kill(target, stop);
      run->passed_on = stop;
      run->passed_on_at = now;
    } else if (run->passed_on != SIGKILL && now - run->passed_on_at >= kStopGraceMs) {
      kill(target, SIGKILL);
      run->passed_on = SIGKILL;
    }
  }
}

void StopTool(ToolRun& run) {
  if (!run.running) return;
  CloseOutput(run);
  const pid_t pid = static_cast<pid_t>(run.process);
  kill(StopTarget(run), SIGTERM);
  const int64_t deadline = SteadyMs() + kStopGraceMs;
  int status = 0;
  pid_t ended = WaitPid(pid, status, WNOHANG);
  while (ended == 0 && SteadyMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = WaitPid(pid, status, WNOHANG);
  }
  if (ended == 0) {
    kill(StopTarget(run), SIGKILL);
    ended = WaitPid(pid, status, 0);
  }
  run.pending.clear();
  RecordEnd(run, ended, status);
  EndGroup(run);
}

void ReleaseTool(ToolRun& run) {
  CloseOutput(run);
  EndGroup(run);
}

std::vector<long> EndLeftProcesses(const std::vector<const ToolRun*>& runs) {
  std::vector<long> ended;
  // Each round ends what is there now; the children of those it ends come
  // to this program as they die, for the next round. The bound only keeps
  // a process that forks without end from holding the run.
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> left;
    for (const Child& child : ChildrenOfThis()) {
      const bool tool = std::any_of(runs.begin(), runs.end(), [&child](const ToolRun* run) {
        return (run->running && child.pid == static_cast<pid_t>(run->process)) ||
               child.pid == static_cast<pid_t>(run->job);
      });
      if (tool) continue;
      const bool in_group = std::any_of(runs.begin(), runs.end(), [&child](const ToolRun* run) {
        return child.group == static_cast<pid_t>(run->ended_group) ||
               child.group == static_cast<pid_t>(run->job);
      });
      if (!child.zombie) {
        kill(child.pid, SIGTERM);
        if (!in_group) ended.push_back(child.pid);
      }
      left.push_back(child.pid);
    }
    if (left.empty()) break;
    const int64_t deadline = SteadyMs() + kStopGraceMs;
    for (const pid_t pid : left) {
      int status = 0;
      while (WaitPid(pid, status, WNOHANG) == 0) {
        if (SteadyMs() >= deadline) {
          kill(pid, SIGKILL);
          WaitPid(pid, status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  std::sort(ended.begin(), ended.end());
  ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
  return ended;
}
