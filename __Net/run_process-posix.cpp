// The runner on POSIX: posix_spawnp with the items as they are (never a
// shell), standard input from /dev/null, stdout and stderr into one pipe,
// poll on the pipes and waitpid without blocking.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "run_process.h"
#include "run_process_internal.h"

extern char** environ;

namespace {

// How long one poll lasts at most, so that a tool whose output pipe stays
// open after its end (held by a child of its own) is still seen to end.
const int kPollSliceMs = 50;

void CloseOutput(ToolRun& run) {
  if (run.output >= 0) close(static_cast<int>(run.output));
  run.output = -1;
}

// Reads what the pipe holds now; false once it has reached its end.
bool ReadAvailable(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(static_cast<int>(run.output), buffer, sizeof buffer);
    if (count > 0) {
      HandOutOutput(run, index, buffer, static_cast<size_t>(count), on_line);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of the pipe, or an error that ends it all the same
  }
}

// Sees whether the tool has ended; if so, takes the rest of its output
// and its exit code.
void CheckEnded(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(static_cast<pid_t>(run.process), &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) return;
  if (run.output >= 0) {
    ReadAvailable(run, index, on_line);
    CloseOutput(run);
  }
  HandOutRest(run, index, on_line);
  run.running = false;
  if (ended < 0) {
    run.exit_code = -1;
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exit_code = 128 + WTERMSIG(status);
  }
}

}  // namespace

bool StartTool(const ToolCall& call, ToolRun& run) {
  run = ToolRun();
  if (call.program.empty()) return false;
  int pipe_fds[2];
  // Close-on-exec: a second tool started meanwhile must not hold this pipe.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  if (!call.work_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, call.work_dir.c_str());
  }
  // The program ignores SIGPIPE for itself; a tool gets the default back,
  // and an empty signal mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // A relative program path means this process's folder, also when the
  // tool starts in another one.
  std::string program = call.program;
  if (!call.work_dir.empty() && program[0] != '/' && program.find('/') != std::string::npos) {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) program = std::string(here) + "/" + program;
  }
  std::vector<std::string> items;
  items.reserve(call.args.size() + 1);
  items.push_back(call.program);
  items.insert(items.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec in the child as the error result here, so
  // a program that cannot be run is never mistaken for one that ran.
  const int error =
      posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    return false;
  }
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  run.process = pid;
  run.output = pipe_fds[0];
  run.running = true;
  return true;
}

bool WaitForTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    // With every pipe closed only the end itself is left to wait for.
    const int slice = static_cast<int>(std::min<long long>(left, fds.empty() ? 5 : kPollSliceMs));
    const int ready = poll(fds.data(), fds.size(), slice);
    if (ready <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      ToolRun& run = *runs[owners[k]];
      if (!ReadAvailable(run, owners[k], on_line)) CloseOutput(run);
    }
  }
}
