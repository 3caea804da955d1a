/*
 * Keeps the history of backup runs, and of restores and checks, as tab-separated key=value lines
 * in one text file. A run's state changes by appending a further line: SplitRecord groups the
 * lines that belong to one run, and ReadRunRecords lets the last of them stand for the run, then
 * has MarkKilledRuns settle the runs that never reported an end. PruneRemovedRuns is the one
 * function here that rewrites the file, and it carries over lines it cannot parse. Drill lines
 * have no "verdict" field, which is how both parsers tell the two kinds apart. The identity
 * functions compare what a line recorded of a file with what is on disk now.
 */
#include "run_record.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>

#include "code_page.h"
#include "file_util.h"
#include "fs.h"
#include "locked_file.h"
#include "path.h"
#include "settings_file.h"

namespace {

// Ends each line written. The readers split at "\n" and drop one "\r" before it, so a record with
// bare line feeds reads the same.
const char* const kLineEnd = "\r\n";

// Used in both directions, by RunVerdictText to write and by ParseRunRecordLine to read. A new
// verdict needs its row here: without one it is written as an empty text, and the line then no
// longer parses as a run's.
const std::pair<RunVerdict, const char*> kVerdicts[] = {
    {RunVerdict::kStarted, "started"}, {RunVerdict::kGood, "good"},
    {RunVerdict::kFailed, "failed"},   {RunVerdict::kStopped, "stopped"},
    {RunVerdict::kRefused, "refused"}, {RunVerdict::kRemoved, "removed"},
    {RunVerdict::kRunning, "running"}, {RunVerdict::kKilled, "killed"},
};

// Escapes just the bytes that carry meaning in a line: the tab between fields, the line ends, and
// "%" itself. Commas stay as they are, which is why a name stands last in the comma-separated
// values.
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

// Returns -1 for a character that is no hex digit. Lower case is accepted too, though Escaped
// writes capitals.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Undoes Escaped in a single pass, so "%2509" gives the text "%09" and not a tab. A value must
// therefore be unescaped exactly once. A "%" without two hex digits after it is taken literally:
// "100%" stays "100%".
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
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so a longer text cannot fit
  // unless it has leading zeros, and those are refused as well.
  if (text.empty() || text.size() > 20) return false;
  number = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const uint64_t next = number * 10 + static_cast<uint64_t>(ch - '0');
    // Catches overflow at the 20th digit: for 18446744073709551616 the sum wraps to 0, and 0 / 10
    // is not the number held before. `number` is then left half read, so a caller may use it only
    // after true.
    if (next / 10 != number) return false;
    number = next;
  }
  return true;
}

// Reads "SIZE,ID,TIME,NAME" or, with `earlier`, an earlier version's
// "SIZE,DEVICE,ID,NAME".
bool ParseFile(const std::string& value, bool earlier, RecordedFile& file) {
  size_t at = 0;
  file.has_time = !earlier;
  // Both layouts are three numbers and a name; only the meaning of the second and third differs.
  // "5,7,9,a.zip" is size 5, file number 7, time 9, but with `earlier` size 5, device 7, file
  // number 9.
  uint64_t* const numbers[] = {&file.size, earlier ? &file.device : &file.file_id,
                               earlier ? &file.file_id : &file.time};
  for (uint64_t* number : numbers) {
    const size_t comma = value.find(',', at);
    if (comma == std::string::npos || !Number(value.substr(at, comma - at), *number)) return false;
    at = comma + 1;
  }
  // Everything after the third comma, so a name may hold commas itself. It is still escaped here;
  // ParseRunRecordLine unescapes it.
  file.name = value.substr(at);
  return !file.name.empty();
}

// Reads "SIZE,SHA256,ID,TIME,MODTIME,NAME".
bool ParseCopy(const std::string& value, RecordedCopy& copy) {
  std::string parts[5];
  size_t at = 0;
  for (std::string& part : parts) {
    const size_t comma = value.find(',', at);
    if (comma == std::string::npos) return false;
    part = value.substr(at, comma - at);
    at = comma + 1;
  }
  // The hash is taken as written, because RunRecordLine writes it without escaping; the remote
  // time and the name were escaped one by one.
  copy.sha256 = parts[1];
  copy.remote_time = Unescaped(parts[4]);
  copy.name = Unescaped(value.substr(at));
  // One bad number or an empty name makes the whole copy invalid, and the caller then leaves it
  // out of the entry.
  return Number(parts[0], copy.size) && Number(parts[2], copy.file_id) &&
         Number(parts[3], copy.time) && !copy.name.empty();
}

// A line of a record's text, parsed, and the run it belongs to: runs are
// numbered from 0 in the order they begin.
struct RecordLine {
  // Without its line end; PruneRemovedRuns writes it back unchanged, so fields this version does
  // not know survive a rewrite.
  std::string text;
  RunRecordEntry entry;
  bool parsed = false;  // false for a line that is no run's
  // Has a meaning only when `parsed` is true.
  size_t run = 0;
};

// The lines of a record's text, each that parses with its run. A run is
// told by its folder, base name and task; a refusal is a run of its own.
// A name that Keep has freed can be taken again by a later run of the same
// second: a "started" line, or any line after a "removed" one, begins a
// new run.
std::vector<RecordLine> SplitRecord(const std::string& bytes) {
  std::vector<RecordLine> lines;
  // Maps a run's key to the newest run that has it. Once a later run takes the name, further lines
  // go to that one.
  std::map<std::string, size_t> index;
  // Its size is the next free run number. Numbers thus first appear in the order 0, 1, 2, which
  // ReadRunRecords and PruneRemovedRuns rely on to see a new run.
  std::vector<RunVerdict> last;  // each run's verdict so far
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    RecordLine line;
    line.text = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (!ParseRunRecordLine(line.text, line.entry)) {
      // Blank lines are dropped, while others that are no run's are kept so that a rewrite does
      // not lose them.
      if (!line.text.empty()) lines.push_back(std::move(line));
      continue;
    }
    line.parsed = true;
    const RunVerdict verdict = line.entry.verdict;
    if (line.entry.base_name.empty()) {
      line.run = last.size();
      last.push_back(verdict);
    } else {
      // The separators keep the parts apart: without them folder "ab" with base "c" and folder "a"
      // with base "bc" would be one key.
      const std::string key =
          line.entry.folder + '\n' + line.entry.base_name + '\n' + line.entry.task;
      const auto found = index.find(key);
      // For one key, the lines started, good, removed, started get the runs 0, 0, 0, 1.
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

// "20240309174502" becomes "09.03.2024 17:45:02". Only the length is checked; a text of another
// length comes back unchanged.
std::string RunStampText(const std::string& stamp) {
  if (stamp.size() != 14) return stamp;
  return stamp.substr(6, 2) + "." + stamp.substr(4, 2) + "." + stamp.substr(0, 4) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

// The order of the fields matters in two places: "sha256" must follow its "made", and "verified"
// its "copied", because the parser attaches each to the last file or copy it has read. The start
// time is not written; ReadRunRecords takes it from the run's first line.
std::string RunRecordLine(const RunRecordEntry& entry) {
  std::string line = "task=" + Escaped(entry.task);
  line += "\tstamp=" + Escaped(entry.stamp);
  line += "\tverdict=" + std::string(RunVerdictText(entry.verdict));
  line += "\treason=" + Escaped(entry.reason);
  line += "\texit=" + std::to_string(entry.exit_code);
  line += "\tat=" + std::to_string(entry.finished_at);
  line += "\tfolder=" + Escaped(entry.folder);
  line += "\tbase=" + Escaped(entry.base_name);
  if (!entry.canonical.empty()) line += "\tcanon=" + Escaped(entry.canonical);
  if (entry.folder_id != 0) line += "\tfid=" + std::to_string(entry.folder_id);
  for (const RecordedFile& file : entry.files) {
    // A file is written in the form it was read in: a name alone while it has no identity yet,
    // "made" with a time, or the earlier "file" with a device. Writing an earlier entry as "made"
    // would lose the device SameRecordedFile compares for it.
    if (file.pending) {
      line += "\tmaking=" + Escaped(file.name);
    } else if (file.has_time) {
      line += "\tmade=" + std::to_string(file.size) + "," + std::to_string(file.file_id) + "," +
              std::to_string(file.time) + "," + Escaped(file.name);
      if (!file.sha256.empty()) line += "\tsha256=" + Escaped(file.sha256);
    } else {
      line += "\tfile=" + std::to_string(file.size) + "," + std::to_string(file.device) + "," +
              std::to_string(file.file_id) + "," + Escaped(file.name);
    }
  }
  if (!entry.copy_target.empty()) line += "\tcopyto=" + Escaped(entry.copy_target);
  for (const RecordedCopy& copy : entry.copies) {
    line += "\tcopied=" + std::to_string(copy.size) + "," + copy.sha256 + "," +
            std::to_string(copy.file_id) + "," + std::to_string(copy.time) + "," +
            Escaped(copy.remote_time) + "," + Escaped(copy.name);
    if (!copy.method.empty()) line += "\tverified=" + Escaped(copy.method);
  }
  return line;
}

namespace {

// One key=value field of a record line: its value unescaped, and as
// written (a copy's and a file's parts are unescaped one by one).
struct RecordField {
  std::string key;
  std::string value;
  std::string raw;
};

// The fields of a record line in order; one without "=" is passed over.
std::vector<RecordField> RecordFields(const std::string& line) {
  std::vector<RecordField> fields;
  size_t start = 0;
  // `start` passes the size only after the last field, which has no tab behind it, so that field
  // is taken as well.
  while (start <= line.size()) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    const std::string field = line.substr(start, end - start);
    start = end + 1;
    // Cut at the first "=", so a value may contain more of them: "reason=a=b" gives "a=b".
    const size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    RecordField taken;
    taken.key = field.substr(0, equals);
    taken.raw = field.substr(equals + 1);
    taken.value = Unescaped(taken.raw);
    fields.push_back(std::move(taken));
  }
  return fields;
}

}  // namespace

bool ParseRunRecordLine(const std::string& line, RunRecordEntry& entry, CharSet lead_bytes) {
  // The entry is reset first, so nothing of an earlier line stays in it. It is filled even when
  // the result is false, so its content counts only after true.
  entry = RunRecordEntry();
  bool has_task = false;
  bool has_verdict = false;
  for (const RecordField& field : RecordFields(line)) {
    const std::string& key = field.key;
    const std::string& value = field.value;
    uint64_t number = 0;
    // Keys this version does not know are passed over: a later one may add some.
    if (key == "task") {
      entry.task = value;
      has_task = true;
    } else if (key == "stamp") {
      entry.stamp = value;
    } else if (key == "verdict") {
      // A verdict text that is not in the table leaves has_verdict false, and the whole line then
      // counts as no run's.
      for (const auto& known : kVerdicts) {
        if (value == known.second) {
          entry.verdict = known.first;
          has_verdict = true;
        }
      }
    } else if (key == "reason") {
      entry.reason = value;
    } else if (key == "exit") {
      // The sign is taken off because Number accepts digits only. A value beyond the range leaves
      // exit_code at its default and does not spoil the line.
      const bool negative = !value.empty() && value[0] == '-';
      // Up to a Windows status, 0xFFFFFFFF.
      if (Number(value.substr(negative ? 1 : 0), number) && number <= 0xFFFFFFFFull) {
        entry.exit_code = negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
      }
    } else if (key == "at") {
      if (Number(value, number)) entry.finished_at = number;
    } else if (key == "folder") {
      entry.folder = value;
    } else if (key == "base") {
      entry.base_name = value;
    } else if (key == "canon") {
      entry.canonical = value;
    } else if (key == "fid") {
      if (Number(value, number)) entry.folder_id = number;
    } else if (key == "copyto") {
      entry.copy_target = value;
    } else if (key == "copied") {
      RecordedCopy copy;
      // The name and the time are unescaped once, as parts.
      if (ParseCopy(field.raw, copy)) entry.copies.push_back(copy);
    } else if (key == "verified") {
      // Belongs to the last copy read so far; with none before it, it is ignored.
      if (!entry.copies.empty()) entry.copies.back().method = value;
    } else if (key == "sha256") {
      // Belongs to the last file read so far. A pending file has no content on record, so it takes
      // no hash.
      if (!entry.files.empty() && !entry.files.back().pending) entry.files.back().sha256 = value;
    } else if (key == "making") {
      RecordedFile file;
      file.name = value;
      file.pending = true;
      if (!file.name.empty()) entry.files.push_back(file);
    } else if (key == "made" || key == "file") {
      RecordedFile file;
      // The name is unescaped once, as a whole value.
      if (ParseFile(field.raw, key == "file", file)) {
        file.name = Unescaped(file.name);
        entry.files.push_back(file);
      }
    }
  }
  // An earlier version kept the folder of a prefix in the base name. It is
  // cut by characters: a double-byte character may end in the byte of "\".
  const size_t cut =
      FindLastOf(entry.base_name, (std::string(1, kPathDelimiter) + "/").c_str(), lead_bytes);
  // Done after the loop, when folder and base are both known whatever their order. Folder "D:\b\"
  // with base "day\x" becomes folder "D:\b\day\" with base "x".
  if (cut != std::string::npos) {
    entry.folder += entry.base_name.substr(0, cut + 1);
    entry.base_name.erase(0, cut + 1);
  }
  return has_task && has_verdict;
}

FileResult AppendRunRecord(const std::string& record_path, RunRecordEntry& entry) {
  // Sets the time in the caller's entry too. The new line replaces the run's earlier ones on
  // reading, so the entry must carry everything still true of the run, including its remaining
  // files and copies.
  entry.finished_at = static_cast<uint64_t>(std::time(nullptr));
  return AppendToLockedFile(record_path, RunRecordLine(entry) + kLineEnd);
}

bool SameRunFolder(const RunRecordEntry& run, const RunRecordEntry& here) {
  if (run.folder == here.folder) return true;
  if (!run.canonical.empty() && run.canonical == here.canonical) return true;
  // From here on only the folder's number can match; 0 means that it is not known.
  if (run.folder_id == 0 || run.folder_id != here.folder_id) return false;
  std::string canonical;
  uint64_t id = 0;
  // The number matches but the paths do not. If the recorded path still leads to a folder of that
  // number, that folder is a different one from `here` and the runs are kept apart. If it leads
  // nowhere or to another number, the folder is taken as moved or renamed, and counts as the same.
  return run.canonical.empty() || !FolderIdentityOf(run.canonical, canonical, id) ||
         id != run.folder_id;
}

// Makes an entry that stands for a folder and not for a run, to be passed to SameRunFolder as
// `here`. Even when the folder's identity cannot be read, its text can still match.
RunRecordEntry FolderEntryOf(const std::string& folder) {
  RunRecordEntry entry;
  entry.folder = folder;
  FolderIdentityOf(folder, entry.canonical, entry.folder_id);
  return entry;
}

bool SameRun(const RunRecordEntry& a, const RunRecordEntry& b) {
  // A refusal has no base name and so equals nothing, not even itself. Two runs can be the same by
  // this test when Keep freed a name and a later run took it, so a search for the current one has
  // to start at the end, as RunsToRemove does.
  return !a.base_name.empty() && a.base_name == b.base_name && a.folder == b.folder &&
         a.task == b.task;
}

std::vector<RunRecordEntry> ReadRunRecords(const std::string& record_path, bool* busy) {
  std::vector<RunRecordEntry> runs;
  std::string bytes;
  std::string reason;
  const bool read = ReadLockedFile(record_path, bytes, &reason);
  // An empty list alone does not tell a record that could not be read from one without runs;
  // `busy` singles out the case where another holder had the file locked.
  if (busy != nullptr) *busy = !read && reason == kLockedFileBusy;
  if (!read) return runs;
  for (RecordLine& line : SplitRecord(bytes)) {
    if (!line.parsed) continue;
    // A number equal to the list's size is a run met for the first time. Any other line replaces
    // the run's entry whole, except for the start time: lines with at=100 and at=160 give
    // started_at 100 and finished_at 160.
    if (line.run == runs.size()) {
      line.entry.started_at = line.entry.finished_at;
      runs.push_back(std::move(line.entry));
    } else {
      line.entry.started_at = runs[line.run].started_at;
      runs[line.run] = std::move(line.entry);
    }
  }
  // Only possible once all lines are in, since a run is judged by the runs after it.
  MarkKilledRuns(runs);
  return runs;
}

// Works on the list in memory; the record keeps its "started" or "running" line. For one task, two
// runs left at "started" become killed and started: the newest may still be at work, the one
// before it cannot be.
void MarkKilledRuns(std::vector<RunRecordEntry>& runs) {
  // The tasks that started a run after the one looked at, newest first.
  std::vector<std::string> later;
  for (size_t i = runs.size(); i-- > 0;) {
    RunRecordEntry& run = runs[i];
    // A refusal does not show that the run before it has ended, so it neither marks one nor is
    // marked.
    if (run.base_name.empty()) continue;
    const bool followed = std::any_of(later.begin(), later.end(), [&run](const std::string& task) {
      return SameTaskName(task, run.task);
    });
    if (followed && (run.verdict == RunVerdict::kStarted || run.verdict == RunVerdict::kRunning)) {
      run.verdict = RunVerdict::kKilled;
    }
    // Adds a task once, at its newest run; every earlier run of it then finds it here.
    if (!followed) later.push_back(run.task);
  }
}

bool RunsOwnFile(const RunRecordEntry& run, const RecordedFile& file, const FileIdentity& id) {
  if (file.pending) return false;
  const bool unfinished = run.verdict == RunVerdict::kKilled ||
                          run.verdict == RunVerdict::kStarted ||
                          run.verdict == RunVerdict::kRunning;
  // The log was recorded while the run was still writing to it, so its size and time have moved on
  // since. The same file number and a size not below the recorded one are enough: 100 bytes
  // recorded and 4000 found match, 80 found do not.
  if (unfinished && file.has_time && file.name == run.base_name + ".log") {
    return id.file_id == file.file_id && id.size >= file.size;
  }
  return SameRecordedFile(file, id);
}

bool SameRecordedFile(const RecordedFile& file, const FileIdentity& id) {
  if (id.file_id != file.file_id || id.size != file.size) return false;
  // "made" entries have no device and "file" entries no time, so each is compared by the third
  // value it does have.
  return file.has_time ? id.time == file.time : id.device == file.device;
}

std::vector<RecordedFile> RecordedFilesOf(const DestFolder& folder, const RunArtifactsRec& names,
                                          const std::vector<std::string>& pending) {
  std::vector<RecordedFile> files;
  for (const std::string* name :
       {&names.BaseName, &names.RestoreName, &names.LogName, &names.ArchiveName}) {
    const std::string bare = NameWithin(folder, *name);
    FileIdentity id;
    // A name that gives no bare name within the folder is left out.
    if (bare.empty()) continue;
    if (!FileIdentityIn(folder, bare, id)) {
      // `pending` holds full names as RunArtifacts does, so the full name is looked up, not the
      // bare one. A missing file not listed there leaves no trace; a listed one that already
      // exists is recorded with its identity like the others.
      if (std::find(pending.begin(), pending.end(), *name) != pending.end()) {
        RecordedFile file;
        file.name = bare;
        file.pending = true;
        files.push_back(file);
      }
      continue;
    }
    RecordedFile file;
    file.name = bare;
    file.size = id.size;
    file.file_id = id.file_id;
    file.time = id.time;
    files.push_back(file);
  }
  return files;
}

// Gathers what the run's names and folder tell. The verdict, the reason and the exit code are left
// for the caller to set.
RunRecordEntry RunRecordOf(const RunContext& run, const DestFolder& folder) {
  RunRecordEntry entry;
  entry.task = run.TaskName;
  entry.folder = run.RunArtifacts.Folder;
  FolderIdentityOf(folder.path, entry.canonical, entry.folder_id);
  entry.base_name = NameWithin(folder, run.RunArtifacts.BaseName);
  // The stamp is the 14 characters before the last "_arc": in "shop20240309174502_arc" that is at
  // 18, so 4 to 17 are taken. Searching from the end keeps an "_arc" in the prefix from being
  // used. With fewer than 14 characters before it the stamp stays empty.
  const std::string::size_type arc = entry.base_name.rfind("_arc");
  if (arc != std::string::npos && arc >= 14) entry.stamp = entry.base_name.substr(arc - 14, 14);
  entry.files = RecordedFilesOf(folder, run.RunArtifacts);
  return entry;
}

bool RunFilesIntact(const DestFolder& folder, const RunRecordEntry& entry) {
  for (const RecordedFile& file : entry.files) {
    FileIdentity id;
    // Uses the strict comparison, without the allowance RunsOwnFile makes for a grown log.
    if (!FileIdentityIn(folder, file.name, id) || !SameRecordedFile(file, id)) return false;
  }
  // A run with no files listed is not intact, so one whose local files Keep has removed does not
  // count as good for the local rules.
  return !entry.files.empty();
}

FileResult PruneRemovedRuns(const std::string& record_path, size_t at_least) {
  size_t removed = 0;
  for (const RunRecordEntry& run : ReadRunRecords(record_path)) {
    if (run.verdict == RunVerdict::kRemoved) ++removed;
  }
  // This count only decides whether a rewrite is worth it: with `at_least` 64, 63 removed runs
  // leave the file untouched.
  if (removed == 0 || removed < at_least) return FileSucceeded();
  return ReplaceLockedFile(record_path, [](const std::string& bytes) {
    // The runs removed by now are found under the lock, from the text
    // being replaced.
    const std::vector<RecordLine> lines = SplitRecord(bytes);
    std::vector<bool> gone;
    for (const RecordLine& line : lines) {
      if (!line.parsed) continue;
      if (line.run == gone.size()) gone.push_back(false);
      // The run's last line decides for all its lines. With started, removed, started under one
      // name, the first two lines go and the third, a run of its own, stays.
      gone[line.run] = line.entry.verdict == RunVerdict::kRemoved;
    }
    // A line this version cannot read stays where it was.
    std::string kept;
    for (const RecordLine& line : lines) {
      if (!line.parsed || !gone[line.run]) kept += line.text + kLineEnd;
    }
    return kept;
  });
}

// Must not write a "verdict" field, or the line would be rejected as a drill's and could be read
// as a run's.
std::string DrillRecordLine(const DrillRecordEntry& entry) {
  std::string line = "task=" + Escaped(entry.task);
  line += "\tstamp=" + Escaped(entry.stamp);
  line += "\tevent=" + Escaped(entry.event);
  line += "\tresult=" + Escaped(entry.result);
  line += "\treason=" + Escaped(entry.reason);
  line += "\tat=" + std::to_string(entry.at);
  line += "\tfolder=" + Escaped(entry.folder);
  line += "\tbase=" + Escaped(entry.base_name);
  if (!entry.target.empty()) line += "\ttarget=" + Escaped(entry.target);
  line += std::string("\tfrom=") + (entry.from_copy ? "copy" : "local");
  return line;
}

bool ParseDrillRecordLine(const std::string& line, DrillRecordEntry& entry) {
  entry = DrillRecordEntry();
  bool has_task = false;
  for (const RecordField& field : RecordFields(line)) {
    const std::string& key = field.key;
    const std::string& value = field.value;
    uint64_t number = 0;
    if (key == "task") {
      entry.task = value;
      has_task = true;
    } else if (key == "stamp") {
      entry.stamp = value;
    } else if (key == "event") {
      entry.event = value;
    } else if (key == "result") {
      entry.result = value;
    } else if (key == "reason") {
      entry.reason = value;
    } else if (key == "at") {
      if (Number(value, number)) entry.at = number;
    } else if (key == "folder") {
      entry.folder = value;
    } else if (key == "base") {
      entry.base_name = value;
    } else if (key == "target") {
      entry.target = value;
    } else if (key == "from") {
      // Anything but "copy" counts as local.
      entry.from_copy = value == "copy";
    } else if (key == "verdict") {
      return false;  // a run's line
    }
  }
  // Other events are not accepted, so a new kind of drill has to be added here to be read back.
  return has_task && (entry.event == "restore" || entry.event == "verified");
}

FileResult AppendDrillRecord(const std::string& record_path, DrillRecordEntry& entry) {
  // Sets the time in the caller's entry as well, as AppendRunRecord does.
  entry.at = static_cast<uint64_t>(std::time(nullptr));
  return AppendToLockedFile(record_path, DrillRecordLine(entry) + kLineEnd);
}

// Each line is a drill of its own, in the file's order; unlike runs, no later line replaces an
// earlier one.
std::vector<DrillRecordEntry> ReadDrillRecords(const std::string& record_path, bool* busy) {
  std::vector<DrillRecordEntry> drills;
  std::string bytes;
  std::string reason;
  const bool read = ReadLockedFile(record_path, bytes, &reason);
  if (busy != nullptr) *busy = !read && reason == kLockedFileBusy;
  if (!read) return drills;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(start, end - start);
    start = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    DrillRecordEntry entry;
    if (ParseDrillRecordLine(text, entry)) drills.push_back(entry);
  }
  return drills;
}

const RecordedFile* RestorableFileOf(const RunRecordEntry& run) {
  // The suffix is the outer loop, so it sets the preference and the order of the files does not
  // matter: with "x" and "x.zip" recorded, "x.zip" is returned.
  for (const char* suffix : {".zip", "", ".gdb"}) {
    for (const RecordedFile& file : run.files) {
      // The pointer leads into run.files, so it is good only as long as `run` lives and its list
      // is not changed.
      if (!file.pending && file.name == run.base_name + suffix) return &file;
    }
  }
  return nullptr;
}
