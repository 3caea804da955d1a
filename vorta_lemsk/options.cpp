/*
 * Answers the command line's options: help, version, task lists, run histories, checks and probes,
 * with the restore options handed on to RestoreOption. RunOption picks the branch and returns the
 * exit code, and the text goes out through WriteConsoleLine. The lists join three sources: the
 * settings file for the tasks, the run record for their runs and drills, and the disk for what is
 * still there. Each run is shown either as console text or, with --json, as an object built by
 * RunJson, and both forms use the same helpers to judge files, drills and copies.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "artifacts.h"
#include "check.h"
#include "copy.h"
#include "console.h"
#include "fs.h"
#include "platform.h"
#include "restore.h"
#include "setting_keys.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "task.h"

#ifndef VL_VERSION
#error "VL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// `text` padded with blanks to `width`, or followed by one blank.
std::string Column(const std::string& text, std::size_t width) {
  // At width 26, the 11 characters of "  --version" get 15 blanks. A text that fills or exceeds
  // the width still gets one, so it never runs into the next column.
  return text + std::string(text.size() >= width ? 1 : width - text.size(), ' ');
}

// `text` broken at its blanks into lines of at most 80 characters, each
// indented by `indent` blanks; a word longer than a line stands alone.
std::vector<std::string> WrappedLines(const std::string& text, std::size_t indent) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the blank before the word. With indent 6 and 70 characters in the line, a word of 3
    // ends at 80 and stays, while one of 4 would reach 81 and starts a new line. The test for an
    // empty line keeps an overlong word from pushing out a blank line first.
    if (!line.empty() && indent + line.size() + 1 + word.size() > 80) {
      lines.push_back(std::string(indent, ' ') + line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the blank; after the last word it lands past the end and the loop stops.
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(std::string(indent, ' ') + line);
  return lines;
}

// A run's stamp YYYYMMDDHHMMSS as dd.MM.yyyy HH:mm:ss.
std::string StampText(const std::string& stamp) {
  // Only the length is checked; a stamp of any other length, an empty one too, is shown as it was
  // recorded so that substr stays within range. 20240305140709 becomes 05.03.2024 14:07:09.
  if (stamp.size() != 14) return stamp;
  return stamp.substr(6, 2) + "." + stamp.substr(4, 2) + "." + stamp.substr(0, 4) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

// Seconds since the epoch as local dd.MM.yyyy HH:mm:ss.
std::string EpochText(uint64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  char text[32] = "";
  // localtime gives null for a time it cannot represent, and the text then stays empty. Its result
  // lies in storage that later calls reuse, so it is formatted at once.
  if (local != nullptr) std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", local);
  return text;
}

// The program's own sections are no tasks.
bool IsTask(const std::string& section) {
  std::string name = section;
  for (char& ch : name) {
    // Only ASCII letters are raised, by 32, so "Common" and "COMMON" are both recognised whatever
    // the locale; other bytes stay as they are.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return name != "ABOUT" && name != "COMMON";
}

// `text`, in the system's text (the ANSI code page on Windows), as a JSON
// string in UTF-8 (JsonString's escapes), bytes that are no UTF-8 on POSIX
// as U+FFFD (JsonHex keeps them).
std::string JsonText(const std::string& text) {
  // The order matters: conversion first, then the replacement of bad bytes, and the JSON escapes
  // last, on text that is valid UTF-8 by then.
  return JsonString(ValidUtf8(SystemTextToUtf8(text)));
}

// `,"KEY_hex":"..."` with the exact bytes of `text` in hexadecimal where
// JsonString could not give them (a name that is no UTF-8 on POSIX), so
// that a script can still reach the file; "" elsewhere.
std::string JsonHex(const std::string& key, const std::string& text) {
  const std::string utf8 = SystemTextToUtf8(text);
  // A text that ValidUtf8 leaves unchanged lost nothing in JsonText, so no second key is needed.
  if (ValidUtf8(utf8) == utf8) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char ch : text) {
    // Unsigned, because a negative char would give a negative index into the digits. The byte 0xE9
    // becomes "e9".
    const unsigned char byte = static_cast<unsigned char>(ch);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return ",\"" + key + "_hex\":\"" + hex + "\"";
}

// A run's stamp YYYYMMDDHHMMSS as yyyy-MM-ddTHH:mm:ss, local time.
std::string IsoStampText(const std::string& stamp) {
  // The length rule is that of StampText. 20240305140709 becomes 2024-03-05T14:07:09, with no zone
  // given.
  if (stamp.size() != 14) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

// Whether the run has come to an end of its own; only then do its first
// and last lines span it.
bool HasDuration(const RunRecordEntry& run) {
  return run.verdict == RunVerdict::kGood || run.verdict == RunVerdict::kFailed ||
         run.verdict == RunVerdict::kStopped;
}

// What is at a recorded file's name now.
struct FileNow {
  bool present = false;  // the run's file, as RunsOwnFile judges it
  bool unknown = false;  // a file at a name the run was about to make
  uint64_t size = 0;     // the size as recorded, or as it is for a present or unknown file
};

FileNow FileNowOf(const RunRecordEntry& run, const RecordedFile& file) {
  FileNow now;
  now.size = file.size;
  FileIdentity id;
  // With nothing at the name, both flags stay false and the recorded size is the answer.
  if (!FileIdentityOf(run.folder + file.name, id)) return now;
  now.present = RunsOwnFile(run, file, id);
  now.unknown = file.pending;
  // Another file that now has the run's name is neither present nor unknown. Its size is not taken
  // over, so the run's file is listed as gone with the size it had.
  if (now.present || now.unknown) now.size = id.size;
  return now;
}

// The runs of the task section `task`, newest first.
std::vector<RunRecordEntry> RunsOf(const std::vector<RunRecordEntry>& runs,
                                   const std::string& task) {
  std::vector<RunRecordEntry> found;
  // Walking backwards turns the record's order round. Callers rely on it: PrintList takes the
  // front element as the last run.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (SameTaskName(run->task, task)) found.push_back(*run);
  }
  return found;
}

// Where a run that copied lives: "local" while a file of it is here as
// the run left it, "copy" while its copies are recorded; "" for a run that
// copied nothing.
std::string WhereItLives(const RunRecordEntry& run) {
  if (run.copy_target.empty()) return std::string();
  const bool local =
      std::any_of(run.files.begin(), run.files.end(),
                  [&run](const RecordedFile& file) { return FileNowOf(run, file).present; });
  // Where both hold, "local" must stay in front, because RunJson recognises a local run by that
  // prefix.
  if (local && !run.copies.empty()) return "local, copy";
  if (!run.copies.empty()) return "copy";
  return local ? "local" : std::string();
}

// The newest restore drill of `run` among `drills`; null for none.
const DrillRecordEntry* LastDrillOf(const std::vector<DrillRecordEntry>& drills,
                                    const RunRecordEntry& run) {
  for (auto drill = drills.rbegin(); drill != drills.rend(); ++drill) {
    // Folder, base name and exact task name must all agree, so a drill of another run of the same
    // task is not shown here.
    if (drill->event == "verified" && drill->folder == run.folder &&
        drill->base_name == run.base_name && drill->task == run.task) {
      // The pointer leads into `drills`; the caller must keep that vector unchanged while using
      // it.
      return &*drill;
    }
  }
  return nullptr;
}

std::string RunJson(const RunRecordEntry& run, const std::vector<DrillRecordEntry>& drills) {
  // The duration is null for a run without an end of its own, and also when its end lies before
  // its start, as after a clock set back, since the difference would mean nothing.
  std::string json =
      "{\"task\":" + JsonText(run.task) + ",\"start\":" + JsonText(IsoStampText(run.stamp)) +
      ",\"verdict\":" + JsonText(RunVerdictText(run.verdict)) +
      ",\"reason\":" + JsonText(run.reason) + ",\"exit_code\":" + std::to_string(run.exit_code) +
      ",\"started_at\":" + std::to_string(run.started_at) +
      ",\"finished_at\":" + std::to_string(run.finished_at) + ",\"duration_seconds\":" +
      (HasDuration(run) && run.finished_at >= run.started_at
           ? std::to_string(run.finished_at - run.started_at)
           : std::string("null")) +
      ",\"folder\":" + JsonText(run.folder) + JsonHex("folder", run.folder) + ",\"files\":[";
  // Empty before the first element and "," after it. It is set only once an element was written,
  // so skipped files leave no stray comma.
  const char* comma = "";
  for (const RecordedFile& file : run.files) {
    const FileNow now = FileNowOf(run, file);
    // A name the run was about to make counts only where something is.
    if (file.pending && !now.unknown) continue;
    json += comma;
    // `recorded` appears only for pending files, with the value false; a script must take its
    // absence as true.
    json += "{\"name\":" + JsonText(file.name) + JsonHex("name", file.name) +
            ",\"size\":" + std::to_string(now.size) +
            ",\"present\":" + (now.present ? "true" : "false") +
            (file.pending ? ",\"recorded\":false" : "") + "}";
    comma = ",";
  }
  json += "]";
  const DrillRecordEntry* drill = LastDrillOf(drills, run);
  if (drill != nullptr) {
    json += ",\"verified\":{\"result\":" + JsonText(drill->result) +
            ",\"at\":" + std::to_string(drill->at) +
            ",\"from_copy\":" + (drill->from_copy ? "true" : "false") +
            ",\"reason\":" + JsonText(drill->reason) + "}";
  }
  // A run without a copy target ends here, so "local", "copy_target" and "copies" are missing from
  // its object rather than empty.
  if (run.copy_target.empty()) return json + "}";
  const std::string where = WhereItLives(run);
  json += ",\"local\":" + std::string(where.rfind("local", 0) == 0 ? "true" : "false") +
          ",\"copy_target\":" + JsonText(run.copy_target) + ",\"copies\":[";
  comma = "";
  for (const RecordedCopy& copy : run.copies) {
    json += comma;
    // A copy whose method is empty gets null for "verified", not an empty string.
    json += "{\"name\":" + JsonText(copy.name) + ",\"size\":" + std::to_string(copy.size) +
            ",\"sha256\":" + JsonText(copy.sha256) + ",\"verified\":" +
            (copy.method.empty() ? std::string("null") : JsonText(copy.method)) + "}";
    comma = ",";
  }
  return json + "]}";
}

// The lines of a JSON array, one element a line.
void WriteJsonArray(const std::vector<std::string>& elements) {
  WriteConsoleLine("[");
  // JSON allows no comma after the last element. With no elements only the two brackets are
  // written, which is still a valid array.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    WriteConsoleLine(elements[i] + (i + 1 < elements.size() ? "," : ""));
  }
  WriteConsoleLine("]");
}

// The recorded runs of `task`, newest first: the run's line, then one line
// for each of its files.
// Returns 0, or 1 when the run record could not be read: its lock was held
// by another process past its time.
int PrintHistory(const ProgramFilesRec& files, const std::string& task, bool json) {
  bool busy = false;
  const std::vector<RunRecordEntry> runs = RunsOf(ReadRunRecords(files.RecordPath, &busy), task);
  // Must be asked before `runs` is used: a busy record would otherwise look like a task without
  // runs.
  if (busy) {
    WriteConsoleLine("Error: read file " + files.RecordPath + " - busy");
    return 1;
  }
  const std::vector<DrillRecordEntry> drills = ReadDrillRecords(files.RecordPath);
  // The JSON branch comes before the "no run recorded" line, so a script gets an empty array
  // instead of a sentence.
  if (json) {
    std::vector<std::string> elements;
    for (const RunRecordEntry& run : runs) elements.push_back(RunJson(run, drills));
    WriteJsonArray(elements);
    return 0;
  }
  if (runs.empty()) WriteConsoleLine("no run recorded");
  // The task's folder as its settings name it now: a run that lies
  // elsewhere (by every spelling, path and number) is one Keep passes over.
  SettingsGroup section = StartSettingsReading(files.SettingsPath, task);
  // The present destination and prefix are put into a record entry of their own, so that
  // SameRunFolder can compare each run's folder with it.
  const RunRecordEntry here = FolderEntryOf(
      RunFolder(SettledDestination(files.ProgramDir, GroupReadText(section, "NameDir_dest", "")),
                GroupReadText(section, "fn_prefx", "")));
  // Both settings are read by now; the group must stay open until then.
  FinishSettingsGroup(section);
  for (const RunRecordEntry& run : runs) {
    std::string line = Column(RunVerdictText(run.verdict), 8) + StampText(run.stamp);
    if (HasDuration(run) && run.finished_at >= run.started_at) {
      line += "  " + std::to_string(run.finished_at - run.started_at) + " s";
    }
    if (!run.reason.empty()) line += "  (" + run.reason + ")";
    const std::string where = WhereItLives(run);
    if (!where.empty()) line += "  [" + where + "]";
    // A run without a base name and one already removed get no note about Keep.
    if (!run.base_name.empty() && run.verdict != RunVerdict::kRemoved &&
        !SameRunFolder(run, here)) {
      line += "  (another folder: Keep passes it over)";
    }
    WriteConsoleLine(line);
    for (const RecordedFile& file : run.files) {
      const FileNow now = FileNowOf(run, file);
      if (file.pending && !now.unknown) continue;
      // An unknown file is tested first, as a pending name has its own remark. A present file gets
      // none, and anything else is gone.
      WriteConsoleLine("   " + run.folder + file.name + "  " + std::to_string(now.size) +
                       " bytes" +
                       (now.unknown ? "  not recorded" : now.present ? "" : "  gone"));
    }
    const DrillRecordEntry* drill = LastDrillOf(drills, run);
    if (drill != nullptr) {
      // The time is that of the drill's line in the record, turned into local time, and "(copy)"
      // marks a drill that read the run's copies.
      WriteConsoleLine("   verified: " + drill->result + " " + EpochText(drill->at) +
                       (drill->from_copy ? " (copy)" : "") +
                       (drill->reason.empty() ? "" : "  (" + drill->reason + ")"));
    }
    for (const RecordedCopy& copy : run.copies) {
      WriteConsoleLine("   " + CopyPath(run.copy_target, copy.name) + "  " +
                       std::to_string(copy.size) + " bytes" +
                       (copy.method.empty() ? "" : "  verified: " + copy.method));
    }
  }
  return 0;
}

// Returns 0, or 1 when the run record could not be read: its lock was held
// by another process past its time.
int PrintList(const ProgramFilesRec& files, bool json) {
  SettingsGroup all = StartSettingsReading(files.SettingsPath, "");
  const std::vector<std::string> sections = GroupSectionNames(all);
  std::size_t width = 4;
  for (const std::string& section : sections) {
    // The column is as wide as the longest task name plus two blanks: with "Sales" and "Payroll"
    // it is 9, and "Sales" gets 4 blanks. Sections that are no tasks do not widen it.
    if (IsTask(section)) width = std::max(width, section.size() + 2);
  }
  std::vector<std::string> lines;
  std::vector<bool> actives;
  for (const std::string& section : sections) {
    if (!IsTask(section)) continue;
    int32_t active = 0;
    // A value that is empty or no number counts as 0, hence inactive. Setting it again here makes
    // that hold whatever the failed conversion left behind.
    if (!TextToInt32(TrimmedCopy(ReadHeldProfile(all.hold, section, "Active", "")), active)) {
      active = 0;
    }
    actives.push_back(active >= 1);
    // Both words are padded to 10 characters, so the last run starts in the same column. `lines`
    // and `actives` get one entry for each task section, in section order.
    lines.push_back(Column(section, width) + (active >= 1 ? "Active    " : "inactive  "));
  }
  // The settings are let go before the run record is read, a step that can wait for another
  // process's lock.
  FinishSettingsGroup(all);
  bool busy = false;
  const std::vector<RunRecordEntry> runs = ReadRunRecords(files.RecordPath, &busy);
  // Nothing has been printed up to here, so a busy record gives the error line alone and no half
  // list.
  if (busy) {
    WriteConsoleLine("Error: read file " + files.RecordPath + " - busy");
    return 1;
  }
  if (json) {
    const std::vector<DrillRecordEntry> drills = ReadDrillRecords(files.RecordPath);
    std::vector<std::string> elements;
    // Counts task sections only. It must advance exactly once per element, or `actives` would no
    // longer match the section.
    std::size_t task = 0;
    for (const std::string& section : sections) {
      if (!IsTask(section)) continue;
      const std::vector<RunRecordEntry> own = RunsOf(runs, section);
      // The runs in `own` are newest first, so the first good one is the latest. It may be the
      // same run as last_run, which then appears twice.
      const auto good = std::find_if(own.begin(), own.end(), [](const RunRecordEntry& run) {
        return run.verdict == RunVerdict::kGood;
      });
      elements.push_back(
          "{\"task\":" + JsonText(section) +
          ",\"active\":" + (actives[task++] ? "true" : "false") +
          ",\"last_run\":" + (own.empty() ? std::string("null") : RunJson(own.front(), drills)) +
          ",\"last_good_run\":" + (good == own.end() ? std::string("null") : RunJson(*good, drills)) + "}");
    }
    WriteJsonArray(elements);
    return 0;
  }
  // Goes through the same sections with the same filter as the loop that filled `lines`; a
  // different filter here would pair names with the wrong runs.
  std::size_t line = 0;
  for (const std::string& section : sections) {
    if (!IsTask(section)) continue;
    const std::string last = LastRunText(runs, section);
    std::string text = lines[line++] + (last.empty() ? "no run recorded" : last);
    // A run recorded without a stamp would leave the verdict's padding at the line's end.
    TrimRightSpaces(text);
    WriteConsoleLine(text);
  }
  return 0;
}

int Check(const ProgramFilesRec& files, const std::vector<std::string>& items) {
  const TaskCheckRec check = CheckTask(files, items.size() > 1 ? items[1] : std::string());
  for (const std::string& finding : check.findings) WriteConsoleLine(finding);
  if (check.findings.empty()) WriteConsoleLine("OK");
  // The exit code follows `would_run`, not the number of findings: a task can have remarks and
  // still give 0.
  return check.would_run ? 0 : 2;
}

}  // namespace

bool IsOption(const std::string& argument) {
  // The switch is compared only where the platform has one; otherwise it is empty and an empty
  // argument would pass as an option. A lone "-" and "--" pass the first test as well.
  return (!argument.empty() && argument[0] == '-') ||
         (kSystemHelpSwitch[0] != '\0' && argument == kSystemHelpSwitch);
}

std::string VersionLine() {
  return std::string("vorta_lemsk ") + VL_VERSION + " (" + kPlatformName + ")";
}

std::string LastRunText(const std::vector<RunRecordEntry>& runs, const std::string& task) {
  // A start runs the section its name matches in any case; a run that
  // Keep removed since tells less than the one that replaced it.
  const RunRecordEntry* last = nullptr;
  for (const RunRecordEntry& run : runs) {
    if (!SameTaskName(run.task, task)) continue;
    // Later runs replace earlier ones, except that a removed run does not replace one still kept.
    // Good, failed, removed in this order gives the failed run; if all were removed, the newest of
    // them is shown.
    if (last == nullptr || run.verdict != RunVerdict::kRemoved ||
        last->verdict == RunVerdict::kRemoved) {
      last = &run;
    }
  }
  // An empty text means no run; PrintList puts its own words in its place.
  if (last == nullptr) return std::string();
  std::string text = Column(RunVerdictText(last->verdict), 8) + StampText(last->stamp);
  if (!last->reason.empty()) text += " (" + last->reason + ")";
  return text;
}

void PrintHelp(const ProgramFilesRec& files) {
  // Adds the platform's own help switch to the -h line, or nothing where there is none.
  const std::string help =
      kSystemHelpSwitch[0] != '\0' ? std::string(", ") + kSystemHelpSwitch : "";
  const std::vector<std::string> lines = {
      "Usage: vorta_lemsk NameTask        run the task [NameTask] of the settings file",
      "       vorta_lemsk -- NameTask     the same, for a name that starts with \"-\"",
      "       vorta_lemsk                 write the template task [Example_Task]",
      "       vorta_lemsk OPTION",
      "",
      "Settings file: " + files.SettingsPath,
      "Options file:  " + files.ConfigPath + " (its keys below)",
      "",
      "Options (they write nothing and start no tool):",
      Column("  -h, --help" + help, 26) + "this text",
      Column("  --version", 26) + "the version and the platform",
      Column("  --list", 26) + "each task, Active or not, and its last run",
      Column("  --list NameTask", 26) + "the task's recorded runs, newest first, and their files",
      Column("  --list [NameTask] --json", 26) + "the same as JSON, for scripts",
      Column("  --check NameTask", 26) + "what a run of the task would find; changes nothing",
      Column("  --probe NameTask", 26) +
          "--check, the free space, and a connection through gbak (-m to " + kNullDevice + ")",
      "",
      "Restoring (they start gbak and write a line in the run record; exit codes 0, 3, 2):",
      Column("  --restore NameTask [STAMP] TARGET", 26),
      "      the newest good run, or that of STAMP (YYYYMMDDHHMMSS), into the new database",
      "      TARGET (a file or SERVER:PATH), proven against the record; --from-copy: from CopyTo",
      Column("  --restore-from DIR/BASE.manifest TARGET", 26),
      "      a copy whose record is lost, proven against its manifest",
      Column("  --verify NameTask [STAMP|oldest|all]", 26),
      "      a restore drill of kept runs (default: the oldest) into a database that is removed;",
      "      --from-copy: of their copies",
      "",
      "Task keys (KEY=VALUE lines under [NameTask]; * written back by every run):"};
  for (const std::string& line : lines) WriteConsoleLine(line);
  for (int i = 0; i < kTaskKeyCount; ++i) {
    const TaskKeyInfo& key = kTaskKeys[i];
    // The key lists come from the shared tables, so a key added there shows up here by itself. A
    // KEY=VALUES longer than 26 characters pushes its default to the right but stays separated by
    // a blank.
    WriteConsoleLine("  " + Column(std::string(key.key) + "=" + key.values, 26) +
                     (key.written_back ? "* " : "  ") + "default " + key.default_value);
    for (const std::string& line : WrappedLines(key.meaning, 6)) WriteConsoleLine(line);
  }
  WriteConsoleLine("");
  WriteConsoleLine("Options file keys (KEY=VALUE lines under [Run] or [Fallback]; only read):");
  for (int i = 0; i < kConfigKeyCount; ++i) {
    const ConfigKeyInfo& key = kConfigKeys[i];
    // The section stands in front of the key, hence the wider column of 32.
    WriteConsoleLine(
        "  " + Column("[" + std::string(key.section) + "] " + key.key + "=" + key.values, 32) +
        "default " + key.default_value);
    for (const std::string& line : WrappedLines(key.meaning, 6)) WriteConsoleLine(line);
  }
  // These texts restate the codes that RunOption and its helpers return, and must follow when one
  // of those changes.
  const std::vector<std::string> codes = {
      "",
      "Exit codes:",
      "  0  the run's every step succeeded; an option was done; --check: the task would run;",
      "     --probe: and gbak connected",
      "  1  an unhandled error: the settings file cannot be written, the console failed;",
      "     --list: the run record is busy",
      "  2  the task did not run (a gate refused it, or a run of it is going on); --check:",
      "     it would be refused; --probe: that, or gbak did not connect;",
      "     an unknown option",
      "  3  the run started and a step failed",
      "A run gives 2 and 3 only with [Run] ExitCodes=1 in the options file, else 0."};
  for (const std::string& line : codes) WriteConsoleLine(line);
  // Fixed text, with the columns aligned by hand; nothing here is computed when the help is shown.
  const std::vector<std::string> archive_levels = {
      "",
      "The built-in ZIP writer's levels: whole runs with the restore check as",
      "bench/archive measured them on 2 cores (1M padded rows, 1M mixed rows,",
      "200k rows of text):",
      "  level  engine   CPU seconds         size against zlib's level 6 (all: docs/archive.md)",
      "  1      ISA-L     8.4   7.2   3.7    1.087 1.150 1.228",
      "  1      zlib     17.0  12.2   6.8    1.302 1.157 1.248",
      "  2      ISA-L     8.9   7.1   3.8    1.086 1.126 1.206",
      "  2      zlib     16.8  12.9   7.0    1.301 1.135 1.226",
      "  3      ISA-L    11.3   7.6   4.2    0.956 1.115 1.183",
      "  3      zlib     15.3  17.4  10.9    1.273 1.090 1.167",
      "  4      zlib     18.3  15.7   8.7    1.005 1.070 1.133",
      "  5      zlib     19.5  22.2  14.2    0.962 1.034 1.076",
      "  6      zlib     21.6  34.4  31.0    1.000 1.000 1.000",
      "  7      zlib     20.7  38.7  38.1    1.000 0.997 0.994",
      "  8      zlib     22.1  41.8  45.0    0.999 0.997 0.992",
      "  9      zlib     22.9  43.3  43.4    0.999 0.997 0.992",
      "  no ZIP           6.4   5.3   2.5"};
  for (const std::string& line : archive_levels) WriteConsoleLine(line);
}

int RunOption(const ProgramFilesRec& files, const std::vector<std::string>& items) {
  // `items` must not be empty; the option is its first element and any names follow it.
  const std::string& option = items[0];
  if (option == "--help" || option == "-h" || option == kSystemHelpSwitch) {
    PrintHelp(files);
    return 0;
  }
  if (option == "--version") {
    WriteConsoleLine(VersionLine());
    return 0;
  }
  if (option == "--list") {
    // "--list [NAME] [--json]"
    std::vector<std::string> rest(items.begin() + 1, items.end());
    const auto json = std::find(rest.begin(), rest.end(), "--json");
    // Kept as a flag because the erase below invalidates the iterator. As "--json" may stand
    // anywhere after the option, "--list --json Sales" means the same as "--list Sales --json".
    const bool as_json = json != rest.end();
    if (as_json) rest.erase(json);
    // At most a task name may be left by now. "--list A B" is refused with the name B and code 2
    // before any file is read.
    if (rest.size() > 1) {
      WriteConsoleLine("Unknown option: " + rest[1]);
      return 2;
    }
    // The name is trimmed, so blanks around a quoted argument do not hide the task.
    return rest.empty() ? PrintList(files, as_json)
                        : PrintHistory(files, TrimmedCopy(rest[0]), as_json);
  }
  if (option == "--restore" || option == "--restore-from" || option == "--verify") {
    return RestoreOption(files, items);
  }
  if (option == "--check") return Check(files, items);
  if (option == "--probe") {
    // A missing name is passed on as an empty one, and the exit code follows `would_run` as in
    // Check.
    const TaskCheckRec probe = ProbeTask(files, items.size() > 1 ? items[1] : std::string());
    for (const std::string& finding : probe.findings) WriteConsoleLine(finding);
    if (probe.findings.empty()) WriteConsoleLine("OK");
    return probe.would_run ? 0 : 2;
  }
  // The message comes first, then the whole help; code 2 tells a script that nothing was done.
  WriteConsoleLine("Unknown option: " + option);
  PrintHelp(files);
  return 2;
}
