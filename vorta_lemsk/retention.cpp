#include "retention.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "artifacts.h"
#include "fs.h"
#include "program.h"
#include "report.h"
#include "str_util.h"

namespace {

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct NewerFirst {
  bool operator()(const RunKey& a, const RunKey& b) const { return NewerRun(a, b); }
};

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
  for (const char* suffix : {".gdb", ".log", ".zip"}) {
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

void KeepNewestRuns(const TaskSettingsRec& settings, const RunArtifactsRec& artifacts,
                    RunReport& report) {
  const int32_t keep = settings.Keep;
  if (keep < 1) return;
  const std::string& folder = settings.NameDir_dest;
  const std::string lead = TrimmedCopy(RunNameLead(settings.NameDB_full, settings.fn_prefx));

  // This run always stays and counts as one of the kept ones, also when
  // the clock has been set back since an older run.
  RunKey current;
  const bool current_known =
      artifacts.BaseName.compare(0, folder.size(), folder) == 0 &&
      ParseRunFileName(artifacts.BaseName.substr(folder.size()), lead, current);

  std::map<RunKey, std::vector<std::string>, NewerFirst> runs;
  for (const std::string& name : ListFiles(folder)) {
    RunKey key;
    if (!ParseRunFileName(name, lead, key)) continue;
    if (current_known && !NewerRun(key, current) && !NewerRun(current, key)) continue;
    runs[key].push_back(name);
  }

  std::vector<std::vector<std::string>> older;
  int32_t kept = 1;
  for (auto& run : runs) {
    if (kept < keep) {
      ++kept;
    } else {
      older.push_back(run.second);
    }
  }

  // Oldest first, and within a run the backup before its twins. Clearing
  // old runs is housekeeping: a file that stays does not make this run's
  // backup any worse, so a failed removal is reported and no more.
  for (auto run = older.rbegin(); run != older.rend(); ++run) {
    std::sort(run->begin(), run->end());
    for (const std::string& name : *run) DeleteReported(report, folder + name);
  }
}
