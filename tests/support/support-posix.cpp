/*
 * Runs test programs through posix_spawn under a time limit, beside the POSIX forms of the path,
 * environment and temporary-folder helpers. A runner builds file actions that place the child's
 * standard streams, hands them to Spawn, which uses them up, and passes the pid to WaitLimited,
 * which reaps the child and turns its status into a result. The clock is read before the spawn, so
 * starting the child and reading its output count towards the limit. WaitLimited's group kill
 * relies on Spawn having made the child a group leader.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_support.h"

extern char** environ;

const char kSep = '/';

std::string FromBuildPath(const std::string& path) { return path; }
std::string ProgramPath() { return VL_PROGRAM; }
std::string StandInPath() { return VL_STAND_IN; }

std::string FaultsProgramPath() { return VL_FAULTS_PROGRAM; }

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() { unsetenv(name_.c_str()); }
std::string ExeName(const std::string& name) { return name; }

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/vl_test_XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Waits for `pid` at most until `limit` has passed since `started`; then
// it is ended with its process group.
int WaitLimited(pid_t pid, std::chrono::steady_clock::time_point started,
                std::chrono::seconds limit = kRunTimeLimit) {
  int status = 0;
  const auto deadline = started + limit;
  for (;;) {
    // With WNOHANG the call gives 0 while the child runs. It comes before the deadline check, so a
    // child that has already ended keeps its real status even when the limit has passed.
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative pid addresses the whole group. SIGKILL can't be caught, so the blocking wait
      // that follows ends and leaves no zombie.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Starts `program` in a process group of its own, so that one that
// overruns its time is ended together with the tools it started.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            posix_spawn_file_actions_t& actions, const RunOptions& options) {
  if (!options.work_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  }
  std::vector<std::string> items{program};
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `items`, which must therefore be complete before this
  // loop and outlive the spawn.
  for (auto& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string text = *variable;
    // With the prefix "/tmp/a", "PATH=/usr/bin" becomes "PATH=/tmp/a:/usr/bin". posix_spawn takes
    // `program` as a path, so this affects only the lookups made by the child.
    if (!options.path_prefix.empty() && text.rfind("PATH=", 0) == 0) {
      text = "PATH=" + options.path_prefix + ":" + text.substr(5);
    }
    variables.push_back(text);
  }
  std::vector<char*> env;
  for (auto& variable : variables) env.push_back(&variable[0]);
  env.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), env.data());
  // Destroyed on success and failure alike, so callers must not touch `actions` after Spawn.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

}  // namespace

int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& output_path, const RunOptions& options) {
  TempDir scratch;
  const std::string in = scratch.Join("input.txt");
  WriteFileBytes(in, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Actions run in the order added: descriptor 1 is the output file by now, and 2 shares its
  // offset, so neither stream overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(program, args, actions, options);
  if (pid < 0) return -1;
  return WaitLimited(pid, started, options.time_limit);
}

RunResult RunClosingOutputAfter(const std::string& program, const std::vector<std::string>& args,
                                const std::string& until) {
  RunResult result;
  int fds[2];
  // Close-on-exec keeps the child from inheriting the read end, which would let its writes succeed
  // after the close below. The dup2 copies at 1 and 2 stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(program, args, actions, RunOptions());
  // While the parent held this end, read would never report the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  // Searching all the output so far finds an `until` split over two reads; the 100 ms poll lets
  // the deadline be checked while the child is silent.
  while (result.output.find(until) == std::string::npos &&
         std::chrono::steady_clock::now() < started + kRunTimeLimit) {
    pollfd ready{fds[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  // Has to precede the wait, so that the child's next write meets a pipe without a reader. If
  // SIGPIPE (13) ends it, the result is 141.
  close(fds[0]);
  result.exit_code = WaitLimited(pid, started);
  return result;
}

void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

std::vector<std::string> TerminalScreen(const std::string& bytes, int columns, int rows) {
  static const char kRender[] =
      "import sys, pyte\n"
      "screen = pyte.Screen(int(sys.argv[1]), int(sys.argv[2]))\n"
      "pyte.ByteStream(screen).feed(sys.stdin.buffer.read())\n"
      "for row in screen.display: print(row.rstrip())\n"
      "print('cursor %d %d' % (screen.cursor.x, screen.cursor.y))\n";
  TempDir scratch;
  const std::string out = scratch.Join("screen.txt");
  const int code =
      RunToFile("/usr/bin/python3", {"-c", kRender, std::to_string(columns), std::to_string(rows)},
                bytes, out);
  // Standard error lands in the same file, so a Python traceback shows up as rows ahead of the
  // failure line.
  std::vector<std::string> screen = Lines(ReadFileBytes(out));
  if (code != 0) screen.push_back("terminal model failed: " + std::to_string(code));
  return screen;
}

bool ProcessRunning(long pid) {
  // Signal 0 only tests for existence; an error such as EPERM still means the process is there.
  if (kill(static_cast<pid_t>(pid), 0) != 0) return errno != ESRCH;
  // A zombie has ended; only its parent's wait is missing.
  const std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold ')', hence the last one. In "42 (sh) Z 1" it is at 6
  // and the state at 8. Unreadable text counts as running.
  const std::string::size_type name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] != 'Z';
}
