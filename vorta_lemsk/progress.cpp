#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "settings_file.h"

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

// About once a second: the steps' loop calls UpdateProgress every tenth of
// a second, and a line that changed more often would only flicker.
const Clock::duration kRefresh = std::chrono::milliseconds(900);

using Watched = ProgressWatch::Watched;

bool IsWatched(const ProgressWatch& watch, const std::string& path) {
  for (const Watched& watched : watch.watched) {
    if (watched.target.path == path) return true;
  }
  return false;
}

// The size of what `watched`'s step has written so far: the file, or the
// largest working copy that appeared beside it since the step began.
uint64_t WrittenBytes(const ProgressWatch& watch, const Watched& watched) {
  uint64_t bytes = FileSizeOf(watched.target.path);
  if (!watched.target.aside) return bytes;
  for (const std::string& name : ListFiles(watched.folder)) {
    const std::string path = watched.folder + name;
    // The other step's file grows in the same folder.
    if (std::binary_search(watched.before.begin(), watched.before.end(), name) ||
        IsWatched(watch, path)) {
      continue;
    }
    bytes = std::max(bytes, FileSizeOf(path));
  }
  return bytes;
}

}  // namespace

void StartProgress(ProgressWatch& watch, const std::vector<ProgressTarget>& targets) {
  watch.watched.clear();
  watch.started = watch.refreshed = Clock::now();
  for (const ProgressTarget& target : targets) WatchProgressOf(watch, target);
}

void WatchProgressOf(ProgressWatch& watch, const ProgressTarget& target) {
  // Without a terminal nothing is shown, so nothing is watched either.
  if (!ConsoleIsTerminal() || IsWatched(watch, target.path)) return;
  Watched watched{target, std::string(), {}, FileSizeOf(target.path)};
  if (target.aside) {
    watched.folder = FolderPart(target.path);
    watched.before = ListFiles(watched.folder);
    std::sort(watched.before.begin(), watched.before.end());
  }
  watch.watched.push_back(watched);
}

void UpdateProgress(ProgressWatch& watch) {
  if (watch.watched.empty()) return;
  const Clock::time_point now = Clock::now();
  if (now - watch.refreshed < kRefresh) return;
  const double seconds = std::chrono::duration<double>(now - watch.refreshed).count();
  std::vector<ProgressFile> files;
  for (Watched& watched : watch.watched) {
    const uint64_t bytes = WrittenBytes(watch, watched);
    // A file that shrank (an archive rewritten) grows at no rate.
    const uint64_t grown = bytes > watched.bytes ? bytes - watched.bytes : 0;
    files.push_back(
        ProgressFile{watched.target.label, bytes, static_cast<uint64_t>(grown / seconds)});
    watched.bytes = bytes;
  }
  watch.refreshed = now;
  // Rounded: the first refresh, a little under a second in, reads 00:01.
  const int64_t elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.started).count();
  ShowStatusLine(ProgressText(files, (elapsed_ms + 500) / 1000));
}

void StopProgressOf(ProgressWatch& watch, const std::string& path) {
  watch.watched.erase(
      std::remove_if(watch.watched.begin(), watch.watched.end(),
                     [&path](const Watched& watched) { return watched.target.path == path; }),
      watch.watched.end());
  ClearStatusLine();
}

void EndProgress(ProgressWatch& watch) {
  watch.watched.clear();
  ClearStatusLine();
}
