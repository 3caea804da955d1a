// Runs a command line on POSIX: split into items by the same rules as the
// program's own command line and started directly, never through a shell,
// so no character of a setting can be taken as shell syntax.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "run_process.h"
#include "str_util.h"

extern char** environ;

bool RunAndWait(std::string command_line) {
  TrimSpaces(command_line);
  if (command_line.empty()) return false;
  std::vector<std::string> items = SplitCommandLine(command_line);
  if (items.empty()) return false;

  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);

  // The tool writes to the same console: what we wrote must come first.
  std::fflush(stdout);
  pid_t pid = 0;
  // glibc reports a failed exec in the child as the error result here, so
  // a program that cannot be run is never mistaken for one that ran.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
