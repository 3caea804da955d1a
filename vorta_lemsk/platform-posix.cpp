#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "keeper.h"
#include "local_time.h"
#include "platform.h"

const char* const kProgramName = "vorta_lemsk";
const char* const kDefaultGbakPath = "/usr/bin/gbak";
const char* const kDefaultArchiverPath = "/usr/bin/zip";
const char* const kDefaultRclonePath = "/usr/bin/rclone";
const char* const kExampleDatabase = "localhost:/MyDir/MyDB.gdb";
const char* const kNullDevice = "/dev/null";
const char* const kPlatformName = "Linux";
const char* const kSystemHelpSwitch = "";

const bool kArchiverStoresPaths = true;

namespace {

std::vector<std::string> g_arguments;

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  // The shell has split the line already: items stay as they are, a double
  // quote inside one and an empty one included.
  g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::vector<std::string> ProgramArguments() { return g_arguments; }

void PrepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  // A parent that ignores SIGCHLD hands that on; the system would then
  // reap the tools itself and leave nobody to tell how they ended.
  signal(SIGCHLD, SIG_DFL);
  // Best effort: without it a core file could hold a typed password.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A backup holds the database's data: what this run and its tools create
  // is for the owner only, whatever the caller's umask allowed. A default
  // ACL on the destination folder still grants more where it is wanted.
  umask(umask(0) | 077);
  // What a tool leaves behind outside its process group (setsid, a daemon)
  // comes to this program when its parent ends, not to init, so that the
  // run can end it (EndLeftProcesses).
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The rest of the program runs in the worker, this process its keeper.
  StartKeeper();
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* OpenScratchFile() { return std::tmpfile(); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  return name;
}

LocalTime ReadLocalClock() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

// POSIX has no user formats: the fixed ones, which every stamp reads right.
std::string ShortDateText(const LocalTime& t) { return FixedDateText(t); }

std::string LongTimeText(const LocalTime& t) { return FixedTimeText(t); }

std::string SystemTextToUtf8(const std::string& text) { return text; }
