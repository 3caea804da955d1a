#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console.h"
#include "file_util.h"

namespace {

const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
const size_t kUnitCount = sizeof kUnits / sizeof kUnits[0];

// `value` scaled by 1024 until it reads below 1000, printed with
// `decimals(scaled)` decimals; bytes are always whole.
template <typename Decimals>
std::string Scaled(uint64_t value, Decimals decimals) {
  double scaled = static_cast<double>(value);
  size_t unit = 0;
  // 999.5 would print as "1000": three digits at most, as with "0.98 MB".
  while (scaled >= 999.5 && unit + 1 < kUnitCount) {
    scaled /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %s", unit == 0 ? 0 : decimals(scaled), scaled,
                kUnits[unit]);
  return text;
}

}  // namespace

std::string HumanBytes(uint64_t bytes) {
  // Three significant digits; the bound is where rounding adds a digit.
  return Scaled(bytes, [](double v) { return v < 9.995 ? 2 : v < 99.95 ? 1 : 0; });
}

std::string HumanRate(uint64_t bytes_per_second) {
  return Scaled(bytes_per_second, [](double v) { return v < 9.95 ? 1 : 0; }) + "/s";
}

std::string ElapsedText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", m, s);
  }
  return text;
}

std::string ProgressText(const std::vector<ProgressFile>& files, int64_t elapsed_seconds) {
  std::string text = "      ...";
  for (size_t i = 0; i < files.size(); ++i) {
    const ProgressFile& file = files[i];
    text += i == 0 ? " " : "; ";
    if (files.size() == 1) {
      text += HumanBytes(file.bytes) + " written, ";
    } else {
      text += file.label + " " + HumanBytes(file.bytes) + ", ";
    }
    text += HumanRate(file.bytes_per_second);
  }
  return text + (files.empty() ? " " : ", ") + ElapsedText(elapsed_seconds);
}

namespace {

using Clock = std::chrono::steady_clock;

// A little under a second, as the waits that call UpdateProgress come
// about once a second and a refresh should not skip one of them.
const Clock::duration kRefresh = std::chrono::milliseconds(900);

struct Watched {
  std::string label;
  std::string path;
  uint64_t bytes;  // at the last refresh
};

std::vector<Watched> g_watched;
Clock::time_point g_started;
Clock::time_point g_refreshed;

}  // namespace

void StartProgress(const std::vector<ProgressTarget>& targets) {
  g_watched.clear();
  g_started = g_refreshed = Clock::now();
  for (const ProgressTarget& target : targets) {
    g_watched.push_back(Watched{target.label, target.path, FileSizeOf(target.path)});
  }
}

void UpdateProgress() {
  if (g_watched.empty() || !ConsoleIsTerminal()) return;
  const Clock::time_point now = Clock::now();
  if (now - g_refreshed < kRefresh) return;
  const double seconds = std::chrono::duration<double>(now - g_refreshed).count();
  std::vector<ProgressFile> files;
  for (Watched& watched : g_watched) {
    const uint64_t bytes = FileSizeOf(watched.path);
    // A file that shrank (an archive rewritten) grows at no rate.
    const uint64_t grown = bytes > watched.bytes ? bytes - watched.bytes : 0;
    files.push_back(ProgressFile{watched.label, bytes, static_cast<uint64_t>(grown / seconds)});
    watched.bytes = bytes;
  }
  g_refreshed = now;
  // Rounded: the first refresh, a little under a second in, reads 00:01.
  const int64_t elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - g_started).count();
  ShowStatusLine(ProgressText(files, (elapsed_ms + 500) / 1000));
}

void StopProgressOf(const std::string& path) {
  g_watched.erase(std::remove_if(g_watched.begin(), g_watched.end(),
                                 [&path](const Watched& watched) { return watched.path == path; }),
                  g_watched.end());
  ClearStatusLine();
}

void EndProgress() {
  g_watched.clear();
  ClearStatusLine();
}
