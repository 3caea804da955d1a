#include <time.h>
#include <unistd.h>

#include <vector>

#include "clock.h"
#include "platform.h"

const char* const kProgramName = "vorta_lemsk";
const char* const kDefaultGbakPath = "/usr/bin/gbak";
const char* const kDefaultArchiverPath = "/usr/bin/zip";
const char* const kExampleDatabase = "localhost:/MyDir/MyDB.gdb";

namespace {

std::string g_command_line;

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  // POSIX hands over items, not a line: quote each one so that the line
  // splits back into exactly these items, empty and blank ones included.
  g_command_line.clear();
  for (int i = 0; i < argc; ++i) {
    if (i > 0) g_command_line += ' ';
    g_command_line += '"';
    g_command_line += argv[i];
    g_command_line += '"';
  }
}

std::string RawCommandLine() { return g_command_line; }

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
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
