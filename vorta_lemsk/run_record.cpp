#include "run_record.h"

#include <ctime>
#include <map>
#include <utility>

#include "fs.h"
#include "locked_file.h"
#include "path.h"

namespace {

const char* const kLineEnd = "\r\n";

const std::pair<RunVerdict, const char*> kVerdicts[] = {
    {RunVerdict::kStarted, "started"}, {RunVerdict::kGood, "good"},
    {RunVerdict::kFailed, "failed"},   {RunVerdict::kStopped, "stopped"},
    {RunVerdict::kRefused, "refused"}, {RunVerdict::kRemoved, "removed"},
};

std::string Escaped(const std::string& value) {
  std::string text;
  for (const char ch : value) {
    switch (ch) {
      case '%':
        text += "%25";
        break;
      case '\t':
        text += "%09";
        break;
      case '\r':
        text += "%0D";
        break;
      case '\n':
        text += "%0A";
        break;
      default:
        text += ch;
    }
  }
  return text;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

std::string Unescaped(const std::string& text) {
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      value += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      value += text[i];
    }
  }
  return value;
}

// Reads all of `text` as a decimal number; false for anything else.
bool Number(const std::string& text, uint64_t& number) {
  if (text.empty() || text.size() > 20) return false;
  number = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const uint64_t next = number * 10 + static_cast<uint64_t>(ch - '0');
    if (next / 10 != number) return false;
    number = next;
  }
  return true;
}

bool ParseFile(const std::string& value, RecordedFile& file) {
  size_t at = 0;
  uint64_t* const numbers[] = {&file.size, &file.device, &file.file_id};
  for (uint64_t* number : numbers) {
    const size_t comma = value.find(',', at);
    if (comma == std::string::npos || !Number(value.substr(at, comma - at), *number)) return false;
    at = comma + 1;
  }
  file.name = value.substr(at);
  return !file.name.empty();
}

// A line of a record's text, parsed, and the run it belongs to: runs are
// numbered from 0 in the order they begin.
struct RecordLine {
  std::string text;
  RunRecordEntry entry;
  size_t run = 0;
};

// The lines of a record's text that parse, each with its run. A run is
// told by its folder, base name and task; a refusal is a run of its own.
// A name that Keep has freed can be taken again by a later run of the same
// second: a "started" line, or any line after a "removed" one, begins a
// new run.
std::vector<RecordLine> SplitRecord(const std::string& bytes) {
  std::vector<RecordLine> lines;
  std::map<std::string, size_t> index;
  std::vector<RunVerdict> last;  // each run's verdict so far
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    RecordLine line;
    line.text = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (!ParseRunRecordLine(line.text, line.entry)) continue;
    const RunVerdict verdict = line.entry.verdict;
    if (line.entry.base_name.empty()) {
      line.run = last.size();
      last.push_back(verdict);
    } else {
      const std::string key =
          line.entry.folder + '\n' + line.entry.base_name + '\n' + line.entry.task;
      const auto found = index.find(key);
      if (found == index.end() || verdict == RunVerdict::kStarted ||
          last[found->second] == RunVerdict::kRemoved) {
        index[key] = last.size();
        last.push_back(verdict);
      }
      line.run = index[key];
      last[line.run] = verdict;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

const char* RunVerdictText(RunVerdict verdict) {
  for (const auto& known : kVerdicts) {
    if (known.first == verdict) return known.second;
  }
  return "";
}

std::string RunRecordLine(const RunRecordEntry& entry) {
  std::string line = "task=" + Escaped(entry.task);
  line += "\tstamp=" + Escaped(entry.stamp);
  line += "\tverdict=" + std::string(RunVerdictText(entry.verdict));
  line += "\treason=" + Escaped(entry.reason);
  line += "\texit=" + std::to_string(entry.exit_code);
  line += "\tat=" + std::to_string(entry.finished_at);
  line += "\tfolder=" + Escaped(entry.folder);
  line += "\tbase=" + Escaped(entry.base_name);
  for (const RecordedFile& file : entry.files) {
    line += "\tfile=" + std::to_string(file.size) + "," + std::to_string(file.device) + "," +
            std::to_string(file.file_id) + "," + Escaped(file.name);
  }
  return line;
}

bool ParseRunRecordLine(const std::string& line, RunRecordEntry& entry) {
  entry = RunRecordEntry();
  bool has_task = false;
  bool has_verdict = false;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    const std::string field = line.substr(start, end - start);
    start = end + 1;
    const size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = field.substr(0, equals);
    const std::string value = Unescaped(field.substr(equals + 1));
    uint64_t number = 0;
    // Keys this version does not know are passed over: a later one may add some.
    if (key == "task") {
      entry.task = value;
      has_task = true;
    } else if (key == "stamp") {
      entry.stamp = value;
    } else if (key == "verdict") {
      for (const auto& known : kVerdicts) {
        if (value == known.second) {
          entry.verdict = known.first;
          has_verdict = true;
        }
      }
    } else if (key == "reason") {
      entry.reason = value;
    } else if (key == "exit") {
      const bool negative = !value.empty() && value[0] == '-';
      if (Number(value.substr(negative ? 1 : 0), number) && number < 1000000) {
        entry.exit_code = negative ? -static_cast<int>(number) : static_cast<int>(number);
      }
    } else if (key == "at") {
      if (Number(value, number)) entry.finished_at = number;
    } else if (key == "folder") {
      entry.folder = value;
    } else if (key == "base") {
      entry.base_name = value;
    } else if (key == "file") {
      RecordedFile file;
      // The name is unescaped once, as a whole value.
      if (ParseFile(field.substr(equals + 1), file)) {
        file.name = Unescaped(file.name);
        entry.files.push_back(file);
      }
    }
  }
  return has_task && has_verdict;
}

bool AppendRunRecord(const std::string& record_path, RunRecordEntry& entry, std::string* reason) {
  entry.finished_at = static_cast<uint64_t>(std::time(nullptr));
  return AppendToLockedFile(record_path, RunRecordLine(entry) + kLineEnd, reason);
}

bool SameRun(const RunRecordEntry& a, const RunRecordEntry& b) {
  return !a.base_name.empty() && a.base_name == b.base_name && a.folder == b.folder &&
         a.task == b.task;
}

std::vector<RunRecordEntry> ReadRunRecords(const std::string& record_path, bool* busy) {
  std::vector<RunRecordEntry> runs;
  std::string bytes;
  std::string reason;
  const bool read = ReadLockedFile(record_path, bytes, &reason);
  if (busy != nullptr) *busy = !read && reason == kLockedFileBusy;
  if (!read) return runs;
  for (RecordLine& line : SplitRecord(bytes)) {
    if (line.run == runs.size()) {
      runs.push_back(std::move(line.entry));
    } else {
      runs[line.run] = std::move(line.entry);
    }
  }
  return runs;
}

std::vector<RecordedFile> RecordedFilesOf(const RunArtifactsRec& names) {
  std::vector<RecordedFile> files;
  for (const std::string* name :
       {&names.BaseName, &names.RestoreName, &names.LogName, &names.ArchiveName}) {
    FileIdentity id;
    if (!FileIdentityOf(*name, id)) continue;
    files.push_back(
        RecordedFile{SplitPath(*name, kPathSeparators).name, id.size, id.device, id.file_id});
  }
  return files;
}

bool RunFilesIntact(const RunRecordEntry& entry) {
  for (const RecordedFile& file : entry.files) {
    FileIdentity id;
    if (!FileIdentityOf(entry.folder + file.name, id) || id.size != file.size ||
        id.device != file.device || id.file_id != file.file_id) {
      return false;
    }
  }
  return !entry.files.empty();
}

bool PruneRemovedRuns(const std::string& record_path, size_t at_least) {
  size_t removed = 0;
  for (const RunRecordEntry& run : ReadRunRecords(record_path)) {
    if (run.verdict == RunVerdict::kRemoved) ++removed;
  }
  if (removed == 0 || removed < at_least) return true;
  return ReplaceLockedFile(record_path, [](const std::string& bytes) {
    // The runs removed by now are found under the lock, from the text
    // being replaced.
    const std::vector<RecordLine> lines = SplitRecord(bytes);
    std::vector<bool> gone;
    for (const RecordLine& line : lines) {
      if (line.run == gone.size()) gone.push_back(false);
      gone[line.run] = line.entry.verdict == RunVerdict::kRemoved;
    }
    std::string kept;
    for (const RecordLine& line : lines) {
      if (!gone[line.run]) kept += line.text + kLineEnd;
    }
    return kept;
  });
}
