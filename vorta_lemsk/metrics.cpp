/*
 * Turns a task's last run and last restore drill into gauge lines and keeps them in one file per
 * task. MetricsFolder and OpenMetricsFolder find and open the folder; WriteRunMetrics then builds
 * the whole text anew, while WriteVerifyMetrics exchanges only the drill's lines in the text
 * already there. The file also serves as a memory: when the run record could not be read, the
 * times of the last success and the last copy can be taken back from it. What AddMetric writes is
 * therefore parsed again here, so the line layout and the reading code must change together.
 */
#include "metrics.h"

#include <cstdio>
#include <cstdlib>

#include "fs.h"
#include "path.h"
#include "platform.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"

namespace {

const char* const kMetricPrefix = "vorta_lemsk_last_";
// This and the next name must equal the prefix plus the name MetricsText gives to AddMetric, here
// "success_timestamp_seconds". ValueIn searches for the full name, and a mismatch would read as 0,
// as if no run had succeeded.
const char* const kSuccessMetric = "vorta_lemsk_last_success_timestamp_seconds";
const char* const kCopyMetric = "vorta_lemsk_last_copy_timestamp_seconds";

// The previous file is small; anything beyond this is no file of ours.
constexpr std::size_t kMetricsFileMax = 64 * 1024;

// `label` must come already escaped by MetricsLabelValue, since it goes between the quotes as it
// is. The "} " before the value is what ValueIn looks for to find the number again.
void AddMetric(std::string& text, const char* name, const char* help, const std::string& label,
               const std::string& value) {
  const std::string metric = std::string(kMetricPrefix) + name;
  text += "# HELP " + metric + " " + help + "\n";
  text += "# TYPE " + metric + " gauge\n";
  text += metric + "{task=\"" + label + "\"} " + value + "\n";
}

}  // namespace

std::string MetricsFolder(const std::string& config_path) {
  std::string fault;
  const FolderCheck config = CheckInputFile(config_path, fault);
  // A missing options file is no refusal: the read below then has "" as its default. Any other
  // answer ends here, before a folder name is taken from the file.
  if (config != FolderCheck::kOpened && config != FolderCheck::kNotFound) return "";
  // Read by characters: a double-byte character may end in the byte of "\".
  const std::string folder = ReadSettingText(config_path, "Run", "MetricsDir", "");
  return folder.empty() ? folder : WithFinalSeparator(folder);
}

FolderCheck OpenMetricsFolder(const std::string& folder, const std::string& task,
                              DestFolder& opened, std::string& line) {
  std::string fault;
  // The owner and write checks happen while the folder is opened, and `fault` brings back the path
  // that the two refusals below name. A missing folder is reported by the metrics file's full name
  // instead.
  const FolderCheck check = OpenDestFolder(folder, true, opened, fault);
  switch (check) {
    case FolderCheck::kOpened:
      line.clear();
      break;
    case FolderCheck::kOwnedByOther:
      line = "Metrics: " + fault + " - owned by another account";
      break;
    case FolderCheck::kWritableByOthers:
      line = "Metrics: " + fault + " - writable by others";
      break;
    case FolderCheck::kNotFound:
      line = "Metrics: " + folder + MetricsFileName(task) + " - not written";
      break;
  }
  return check;
}

std::string TaskFileName(const std::string& task, const std::string& extension) {
  std::string safe;
  for (const char ch : task) {
    // The cut counts bytes, not characters, so a two-byte UTF-8 letter becomes two underscores.
    // With the hash the name without its extension has at most 12 + 40 + 1 + 8 = 61 characters.
    if (safe.size() == 40) break;
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    safe += plain ? ch : '_';
  }
  // FNV-1a over the exact bytes: names that differ only where the safe form
  // cannot tell them apart still get files of their own.
  uint32_t hash = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would give
  // the same task another file name on another platform. The product wraps modulo 2^32 as the hash
  // needs; an empty name leaves the start value, 811c9dc5.
  for (const char ch : task) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  // Eight digits and the final null; %08x keeps leading zeros, so the hash part has a fixed
  // length.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
  return "vorta_lemsk_" + safe + "_" + hex + extension;
}

std::string MetricsFileName(const std::string& task) { return TaskFileName(task, ".prom"); }

std::string MetricsLabelValue(const std::string& text) {
  std::string escaped;
  // One pass over the input, so a backslash added for a quote is not escaped a second time: a"b
  // becomes a\"b, and a\b becomes a\\b.
  for (const char ch : text) {
    if (ch == '\\') {
      escaped += "\\\\";
    } else if (ch == '"') {
      escaped += "\\\"";
    } else if (ch == '\n') {
      escaped += "\\n";
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

std::string MetricsText(const RunMetricsRec& run, int64_t last_success) {
  // The format is UTF-8: a collector drops a file whose label is not.
  const std::string label = MetricsLabelValue(ValidUtf8(SystemTextToUtf8(run.task)));
  char duration[32];
  // Three decimals, so 12.5 seconds are written as 12.500.
  std::snprintf(duration, sizeof duration, "%.3f", run.duration_seconds);
  std::string text;
  AddMetric(text, "run_timestamp_seconds", "Start of the task's last run, seconds since the epoch.",
            label, std::to_string(run.started_at));
  AddMetric(text, "success_timestamp_seconds",
            "Start of the task's last good run, seconds since the epoch; 0 before the first.",
            label, std::to_string(last_success));
  AddMetric(text, "run_exit_code",
            "Exit code of the last run: 0 good, 1 unhandled error, 2 not run, 3 a step "
            "failed, a stop's code.",
            label, std::to_string(run.exit_code));
  AddMetric(text, "run_duration_seconds", "Duration of the task's last run.", label, duration);
  AddMetric(text, "backup_size_bytes", "Size of the last run's backup file; 0 when none.", label,
            std::to_string(run.backup_size));
  AddMetric(text, "archive_size_bytes", "Size of the last run's ZIP archive; 0 when none.", label,
            std::to_string(run.archive_size));
  // VerifyMetricsText gets the raw task name and makes its own label; passing `label` would escape
  // it twice.
  if (run.last_verify > 0) {
    text += VerifyMetricsText(run.task, run.last_verify, run.last_verify_good);
  }
  // A task without a CopyTo has -1 here and gets neither copy metric, so its file does not look
  // like one whose copies fail.
  if (run.copy_made >= 0) {
    AddMetric(text, "copy_made",
              "1 when the last run's files were copied to its CopyTo and verified there, else 0.",
              label, std::to_string(run.copy_made));
    AddMetric(text, "copy_timestamp_seconds",
              "Start of the task's last good run whose files were copied to its CopyTo and "
              "verified there, seconds since the epoch; 0 before the first.",
              label, std::to_string(run.last_copy));
  }
  return text;
}

namespace {

// The value of the metric `metric` in a metrics text; 0 when it holds none.
int64_t ValueIn(const std::string& text, const char* metric) {
  // With the brace in `lead`, a longer metric name that starts the same cannot match, and neither
  // can the HELP and TYPE lines, which start with "#".
  const std::string lead = std::string(metric) + "{";
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (text.compare(begin, lead.size(), lead) == 0) {
      // Searching backwards from the line's end skips any "} " inside the task label. The test
      // against `begin` rejects a hit from an earlier line when this one has no value.
      const std::size_t value = text.rfind("} ", end);
      if (value != std::string::npos && value > begin) {
        // strtoll stops at the line feed, so {task="a"} 1700000000 gives 1700000000 although the
        // text goes on.
        return std::strtoll(text.c_str() + value + 2, nullptr, 10);
      }
    }
    begin = end + 1;
  }
  return 0;
}

}  // namespace

int64_t LastSuccessIn(const std::string& text) { return ValueIn(text, kSuccessMetric); }

int64_t LastSuccessOf(const std::vector<RunRecordEntry>& runs, const std::string& task) {
  // The walk goes from the back, so the first match is the newest run as long as `runs` are in the
  // order they were recorded.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->verdict == RunVerdict::kGood && SameTaskName(run->task, task)) {
      return static_cast<int64_t>(run->started_at);
    }
  }
  return 0;
}

int64_t LastCopyOf(const std::vector<RunRecordEntry>& runs, const std::string& task) {
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // A good run without recorded copies is passed over, so this time can be older than the one
    // LastSuccessOf gives.
    if (run->verdict == RunVerdict::kGood && !run->copies.empty() &&
        SameTaskName(run->task, task)) {
      return static_cast<int64_t>(run->started_at);
    }
  }
  return 0;
}

FileResult WriteRunMetrics(const DestFolder& folder, const RunMetricsRec& run) {
  const std::string name = MetricsFileName(run.task);
  // Without the record this starts as the run's own time, which is right only for a good run; a
  // failed one has it replaced below.
  int64_t last_success = run.record_read ? run.last_success : run.started_at;
  RunMetricsRec shown = run;
  if (!run.record_read) shown.last_copy = run.copy_made == 1 ? run.started_at : 0;
  // The old file is needed only where this run cannot supply a time itself. A failed run started
  // at 2000 over a file that holds 1000 writes 1000 again as the last success.
  if (!run.record_read && (!run.good || run.copy_made == 0)) {
    std::string previous;
    if (ReadFileStartIn(folder, name, kMetricsFileMax, previous)) {
      if (!run.good) last_success = LastSuccessIn(previous);
      if (run.copy_made == 0) shown.last_copy = ValueIn(previous, kCopyMetric);
    } else {
      // A file that is there but cannot be read (a collector kept it past
      // the wait) would lose the last success: it stays as it is.
      const FileResult unread = LastFileError();
      if (FileExistsIn(folder, name)) return unread;
      // No earlier file exists, so no success is known; without this line the failed run's own
      // start would be published as one.
      if (!run.good) last_success = 0;
    }
  }
  return ReplaceFileWholeIn(folder, name, MetricsText(shown, last_success));
}

bool LastVerifyOf(const std::vector<DrillRecordEntry>& drills, const std::string& task,
                  int64_t& at, bool& good) {
  for (auto drill = drills.rbegin(); drill != drills.rend(); ++drill) {
    // Drill lines with another event are skipped. When nothing matches, `at` and `good` keep what
    // the caller put in them.
    if (drill->event != "verified" || !SameTaskName(drill->task, task)) continue;
    at = static_cast<int64_t>(drill->at);
    good = drill->result == "good";
    return true;
  }
  return false;
}

std::string VerifyMetricsText(const std::string& task, int64_t at, bool good) {
  if (at <= 0) return std::string();
  const std::string label = MetricsLabelValue(ValidUtf8(SystemTextToUtf8(task)));
  std::string text;
  AddMetric(text, "verify_timestamp_seconds",
            "When the task's last restore drill (--verify) ended, seconds since the epoch.", label,
            std::to_string(at));
  AddMetric(text, "verify_good", "1 when the task's last restore drill restored every run it read, else 0.",
            label, good ? "1" : "0");
  return text;
}

FileResult WriteVerifyMetrics(const DestFolder& folder, const std::string& task,
                              const std::vector<DrillRecordEntry>& drills) {
  int64_t at = 0;
  bool good = false;
  // A task never drilled counts as success and its file is not touched.
  if (!LastVerifyOf(drills, task, at, good)) return FileSucceeded();
  const std::string name = MetricsFileName(task);
  std::string previous;
  if (!ReadFileStartIn(folder, name, kMetricsFileMax, previous)) {
    // The error is fetched before FileExistsIn runs, whose own file access could replace it.
    const FileResult unread = LastFileError();
    if (FileExistsIn(folder, name)) return unread;
    previous.clear();
  }
  // The run's lines as they were, the drill's anew.
  const std::string drill = std::string(kMetricPrefix) + "verify_";
  std::string text;
  for (std::size_t begin = 0; begin < previous.size();) {
    std::size_t end = previous.find('\n', begin);
    if (end == std::string::npos) end = previous.size();
    const std::string line = previous.substr(begin, end - begin);
    begin = end + 1;
    // Each test asks for the prefix at position 0, so a task label that contains the same words
    // does not drop a run's line. vorta_lemsk_last_verify_good goes,
    // vorta_lemsk_last_run_exit_code stays.
    const bool of_drill = line.find(drill) == 0 || line.find("# HELP " + drill) == 0 ||
                          line.find("# TYPE " + drill) == 0;
    if (!of_drill && !line.empty()) text += line + "\n";
  }
  // The old drill lines were filtered out first, so repeated drills do not pile up. Where no file
  // existed, the new one holds the drill's lines alone.
  return ReplaceFileWholeIn(folder, name, text + VerifyMetricsText(task, at, good));
}
