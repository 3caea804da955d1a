#include "retention.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "artifacts.h"
#include "fs.h"
#include "report.h"
#include "run_records.h"
#include "str_util.h"

namespace {

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* const kRunSuffixes[] = {".gdb", ".log", ".zip"};

// The line end of the log, and the starts of the report's lines that the
// rule looks for.
const std::string kLineEnd = "\r\n";
const std::string kErrorLineStart = "      Error";
const std::string kStartLineStart = "Start date: ";
const std::string kFinishLineStart = "Finish date: ";
// How much of a log is read at once: a log as the program writes it is
// read whole at once, and its opening must lie within the first read.
const size_t kChunkBytes = 16384;
// How much of a log's end holds its closing block: room for the longest
// date and time a user's formats give.
const uint64_t kTailBytes = 512;

// One run's files in the folder, by the base name they share.
struct Candidate {
  std::string base;  // file name of the backup, without folder
  RunKey key;
  bool backup = false;
  bool restored = false;
  bool archive = false;
  bool log = false;
};

// What a candidate's log says of its run.
struct LogFacts {
  bool ours = false;      // its opening names this task, its database and the run's base name
  bool finished = false;  // it ends in the closing block
  bool error = false;     // it holds an error line (looked for only when asked)
};

// Takes the line at `pos` of `text`, which must end in CR LF, into `line`
// without its end, and moves `pos` past it.
bool TakeLine(const std::string& text, size_t& pos, std::string& line) {
  const std::string::size_type end = text.find('\n', pos);
  if (end == std::string::npos || end == pos || text[end - 1] != '\r') return false;
  line.assign(text, pos, end - 1 - pos);
  pos = end + 1;
  return true;
}

// Returns true when `tail`, the end of a log, ends in the closing block: a
// line that starts with "Finish date: " and the separator, each with its
// line end. `at_line_start` tells whether `tail` begins a line.
bool EndsInClosingBlock(const std::string& tail, bool at_line_start) {
  const std::string last = SeparatorLine + kLineEnd;
  if (!EndsWith(tail, kLineEnd + last)) return false;
  const std::string before = tail.substr(0, tail.size() - kLineEnd.size() - last.size());
  const std::string::size_type cut = before.rfind('\n');
  if (cut == std::string::npos && !at_line_start) return false;
  return StartsWith(before.substr(cut == std::string::npos ? 0 : cut + 1), kFinishLineStart);
}

// A search for a line that starts with the error lines' start, over a
// log's bytes handed over piece by piece.
struct ErrorLineSearch {
  size_t matched = 0;     // characters of kErrorLineStart that start the current line
  bool may_match = true;  // the current line has started with them so far
  bool found = false;
};

// Goes on with `search` over the next `size` bytes of the log.
void SearchErrorLine(const char* bytes, size_t size, ErrorLineSearch& search) {
  for (size_t i = 0; i < size && !search.found; ++i) {
    if (bytes[i] == '\n') {
      search.matched = 0;
      search.may_match = true;
    } else if (search.may_match) {
      search.may_match = bytes[i] == kErrorLineStart[search.matched];
      search.found = search.may_match && ++search.matched == kErrorLineStart.size();
    }
  }
}

// Reads what the rule needs of the log at `path`: its opening, its end, and
// with `scan_errors` the lines between. Only the lines "Task: " and
// "   Save: " that this task would write make it this task's run.
LogFacts ReadRunLog(const std::string& path, const std::string& task_line,
                    const std::string& save_line, bool scan_errors) {
  LogFacts facts;
  std::string text;
  uint64_t size = 0;
  if (!ReadFilePart(path, 0, kChunkBytes, text, size)) return facts;
  size_t pos = 0;
  std::string line;
  if (!TakeLine(text, pos, line) || line != SeparatorLine || !TakeLine(text, pos, line) ||
      !StartsWith(line, kStartLineStart) || !TakeLine(text, pos, line) || line != task_line ||
      !TakeLine(text, pos, line) || line != save_line) {
    return facts;
  }
  facts.ours = true;

  // Most logs have been read whole; of a longer one its end is read now.
  const bool whole = text.size() < kChunkBytes;
  if (whole) size = text.size();
  if (size < text.size()) return facts;
  const uint64_t tail_start = std::max<uint64_t>(pos, size - std::min(size, kTailBytes));
  std::string tail;
  uint64_t part_size = 0;
  if (whole) {
    tail = text.substr(static_cast<size_t>(tail_start));
  } else if (!ReadFilePart(path, tail_start, static_cast<size_t>(size - tail_start), tail,
                           part_size)) {
    return facts;
  }
  facts.finished = EndsInClosingBlock(tail, tail_start == pos);
  if (!facts.finished || !scan_errors) return facts;

  ErrorLineSearch search;
  SearchErrorLine(text.data() + pos, text.size() - pos, search);
  for (uint64_t offset = text.size(); !whole && !search.found && offset < size;
       offset += text.size()) {
    // A log that cannot be read to its end counts as holding an error line.
    if (!ReadFilePart(path, offset, kChunkBytes, text, part_size) || text.empty()) {
      search.found = true;
    } else {
      SearchErrorLine(text.data(), text.size(), search);
    }
  }
  facts.error = search.found;
  return facts;
}

// The runs in `folder` whose file names start with `lead` and that are
// older than `current`, newest first.
std::vector<Candidate> OlderRuns(const std::string& folder, const std::string& lead,
                                 const RunKey& current) {
  std::map<std::string, Candidate> by_base;
  for (const std::string& name : ListFiles(folder)) {
    RunKey key;
    if (!ParseRunFileName(name, lead, key) || !NewerRun(current, key)) continue;
    std::string suffix;
    for (const char* run_suffix : kRunSuffixes) {
      if (EndsWith(name, run_suffix)) suffix = run_suffix;
    }
    const std::string base = name.substr(0, name.size() - suffix.size());
    Candidate& run = by_base[base];
    run.base = base;
    run.key = key;
    run.backup = run.backup || suffix.empty();
    run.restored = run.restored || suffix == ".gdb";
    run.log = run.log || suffix == ".log";
    run.archive = run.archive || suffix == ".zip";
  }
  std::vector<Candidate> runs;
  runs.reserve(by_base.size());
  for (auto& entry : by_base) runs.push_back(std::move(entry.second));
  // Two names of one stamp and counter ("-001", "-0001") keep an order.
  std::sort(runs.begin(), runs.end(), [](const Candidate& a, const Candidate& b) {
    if (NewerRun(a.key, b.key) || NewerRun(b.key, a.key)) return NewerRun(a.key, b.key);
    return a.base > b.base;
  });
  return runs;
}

}  // namespace

bool ParseRunFileName(const std::string& file_name, const std::string& lead, RunKey& key) {
  const size_t kStampLength = 14;
  const std::string kArc = "_arc";
  if (file_name.compare(0, lead.size(), lead) != 0) return false;
  if (file_name.size() < lead.size() + kStampLength + kArc.size()) return false;
  const std::string stamp = file_name.substr(lead.size(), kStampLength);
  if (!AllDigits(stamp)) return false;
  if (file_name.compare(lead.size() + kStampLength, kArc.size(), kArc) != 0) return false;

  std::string rest = file_name.substr(lead.size() + kStampLength + kArc.size());
  for (const char* suffix : kRunSuffixes) {
    if (EndsWith(rest, suffix)) {
      rest.resize(rest.size() - 4);
      break;
    }
  }
  std::string counter;
  if (!rest.empty()) {
    if (rest.size() < 4 || rest[0] != '-') return false;
    counter = rest.substr(1);
    if (!AllDigits(counter)) return false;
    counter.erase(0, std::min(counter.find_first_not_of('0'), counter.size() - 1));
  }
  key.stamp = stamp;
  key.counter = counter;
  return true;
}

bool NewerRun(const RunKey& a, const RunKey& b) {
  if (a.stamp != b.stamp) return a.stamp > b.stamp;
  // Without leading zeros, a longer counter is a higher one; no counter
  // ("") is the first run of its second.
  if (a.counter.size() != b.counter.size()) return a.counter.size() > b.counter.size();
  return a.counter > b.counter;
}

std::vector<RunRemoval> RunsToRemove(const std::string& task_name, const std::string& name_db_full,
                                     const std::string& folder, const std::string& lead,
                                     const std::string& base_name, int32_t keep) {
  std::vector<RunRemoval> removals;
  if (keep < 1) return removals;
  // Without this run's stamp nothing tells an older run from a newer one.
  RunKey current;
  if (!StartsWith(base_name, folder) ||
      !ParseRunFileName(base_name.substr(folder.size()), lead, current)) {
    return removals;
  }
  const std::vector<Candidate> runs = OlderRuns(folder, lead, current);
  const std::string task_line = "Task: " + task_name;
  const std::string save_start = "   Save: " + name_db_full + " -> " + folder;
  auto read_log = [&](const Candidate& run, bool scan_errors) {
    return ReadRunLog(folder + run.base + ".log", task_line, save_start + run.base, scan_errors);
  };

  // This run is the newest good one; the others that stay are looked for
  // newest first. Only these runs' logs are read to their end.
  int32_t good = 1;
  size_t next = 0;
  for (; next < runs.size() && good < keep; ++next) {
    const Candidate& run = runs[next];
    if (!run.log || !(run.backup || run.restored || run.archive)) continue;
    const LogFacts facts = read_log(run, true);
    if (facts.ours && facts.finished && !facts.error) ++good;
  }
  if (good < keep) return removals;

  for (; next < runs.size(); ++next) {
    const Candidate& run = runs[next];
    if (!run.log) continue;
    const LogFacts facts = read_log(run, false);
    // A finished report whose program still runs is archiving its log.
    if (!facts.ours || !facts.finished || FileInUseElsewhere(folder + run.base + ".log")) continue;
    RunRemoval removal;
    const std::string path = folder + run.base;
    if (run.backup) removal.results.push_back(path);
    if (run.restored) removal.results.push_back(path + ".gdb");
    if (run.archive) removal.results.push_back(path + ".zip");
    removal.log = path + ".log";
    removals.push_back(std::move(removal));
  }
  std::reverse(removals.begin(), removals.end());
  return removals;
}

void KeepNewestRuns(const RunContext& run, RunReport& report) {
  const TaskSettingsRec& settings = run.TaskSettings;
  const std::string lead = TrimmedCopy(RunNameLead(settings.NameDB_full, settings.fn_prefx));
  const std::vector<RunRemoval> removals =
      RunsToRemove(run.TaskName, settings.NameDB_full, settings.NameDir_dest, lead,
                   run.RunArtifacts.BaseName, settings.Keep);

  // Clearing old runs is housekeeping: a file that stays does not make this
  // run's backup any worse, so a failed removal is reported and no more.
  for (const RunRemoval& old : removals) {
    bool results_gone = true;
    for (const std::string& file : old.results) {
      DeleteReported(report, file);
      results_gone = results_gone && !FileExists(file);
    }
    // A run's log is what shows its files to be this task's: while one of
    // them stays, so does the log, and a later run tries again.
    if (results_gone) DeleteReported(report, old.log);
  }
}
