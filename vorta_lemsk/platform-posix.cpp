#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform.h"

const char* const kProgramName = "vorta_lemsk";
const char* const kDefaultGbakPath = "/usr/bin/gbak";
const char* const kDefaultArchiverPath = "/usr/bin/zip";
const char* const kExampleDatabase = "localhost:/MyDir/MyDB.gdb";

namespace {

std::string g_command_line;

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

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

std::string ShortDateText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
  return text;
}

std::string LongTimeText(const LocalTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}
