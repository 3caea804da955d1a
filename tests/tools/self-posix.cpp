/*
 * Finds this process's own path, id and arguments, and starts further processes by fork and execv.
 * The copy starters put SelfPath() in front of the caller's arguments, because execv takes the
 * program from item 0. Only RunProgram reports how its child ended.
 */
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "self.h"
#include "stop.h"

std::string SelfPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

long SelfPid() { return static_cast<long>(getpid()); }

std::vector<std::string> SelfArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

// Starts `items` with this process's standard streams; its pid, or -1.
pid_t Start(std::vector<std::string> items) {
  std::vector<char*> argv;
  // The pointers stay valid until execv because `items` is this function's own copy and is not
  // resized afterwards.
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // _exit skips the stdio buffers copied by fork, which would otherwise be written twice.
    _exit(127);
  }
  return pid;
}

}  // namespace

void StartBackgroundCopy(const std::vector<std::string>& args) {
  std::vector<std::string> items{SelfPath()};
  items.insert(items.end(), args.begin(), args.end());
  Start(items);
}

void StartDetachedCopy(const std::vector<std::string>& args, bool daemon) {
  std::vector<std::string> items{SelfPath()};
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    int status = 0;
    // Reaps the middle process, which ends right after the second fork.
    if (daemon && pid > 0) waitpid(pid, &status, 0);
    return;
  }
  // Works because a freshly forked child never leads a process group.
  setsid();
  if (daemon && fork() != 0) _exit(0);
  execv(argv[0], argv.data());
  _exit(127);
}

int RunProgram(const std::vector<std::string>& items) {
  const pid_t pid = Start(items);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives -1; a failed execv gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteStdout(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void EndParent(bool kill_it) {
  if (kill_it) {
    kill(getppid(), SIGKILL);
  } else {
    SendStop(static_cast<long>(getppid()));
  }
}
