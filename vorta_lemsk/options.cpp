#include "options.h"

#include <algorithm>

#include "check.h"
#include "console.h"
#include "platform.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"

#ifndef VL_VERSION
#error "VL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// `text` padded with blanks to `width`, or followed by one blank.
std::string Column(const std::string& text, std::size_t width) {
  return text + std::string(text.size() >= width ? 1 : width - text.size(), ' ');
}

bool SameSectionName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) {
      return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A run's stamp YYYYMMDDHHMMSS as dd.MM.yyyy HH:mm:ss.
std::string StampText(const std::string& stamp) {
  if (stamp.size() != 14) return stamp;
  return stamp.substr(6, 2) + "." + stamp.substr(4, 2) + "." + stamp.substr(0, 4) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

// The program's own sections are no tasks.
bool IsTask(const std::string& section) {
  std::string name = section;
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return name != "ABOUT" && name != "COMMON";
}

// Returns 0, or 1 when the run record could not be read: its lock was held
// by another process past its time.
int PrintList(const ProgramFilesRec& files) {
  SettingsGroup all = StartSettingsReading(files.SettingsPath, "");
  const std::vector<std::string> sections = GroupSectionNames(all);
  std::size_t width = 4;
  for (const std::string& section : sections) {
    if (IsTask(section)) width = std::max(width, section.size() + 2);
  }
  std::vector<std::string> lines;
  for (const std::string& section : sections) {
    if (!IsTask(section)) continue;
    int32_t active = 0;
    if (!TextToInt32(TrimmedCopy(ReadHeldProfile(all.hold, section, "Active", "")), active)) {
      active = 0;
    }
    lines.push_back(Column(section, width) + (active >= 1 ? "Active    " : "inactive  "));
  }
  FinishSettingsGroup(all);
  bool busy = false;
  const std::vector<RunRecordEntry> runs = ReadRunRecords(files.RecordPath, &busy);
  if (busy) {
    WriteConsoleLine("Error: read file " + files.RecordPath + " - busy");
    return 1;
  }
  std::size_t line = 0;
  for (const std::string& section : sections) {
    if (!IsTask(section)) continue;
    const std::string last = LastRunText(runs, section);
    std::string text = lines[line++] + (last.empty() ? "no run recorded" : last);
    TrimRightSpaces(text);
    WriteConsoleLine(text);
  }
  return 0;
}

int Check(const ProgramFilesRec& files, const std::vector<std::string>& items) {
  const TaskCheckRec check = CheckTask(files, items.size() > 1 ? items[1] : std::string());
  for (const std::string& finding : check.findings) WriteConsoleLine(finding);
  if (check.findings.empty()) WriteConsoleLine("OK");
  return check.would_run ? 0 : 2;
}

}  // namespace

bool IsOption(const std::string& argument) {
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
    if (!SameSectionName(run.task, task)) continue;
    if (last == nullptr || run.verdict != RunVerdict::kRemoved ||
        last->verdict == RunVerdict::kRemoved) {
      last = &run;
    }
  }
  if (last == nullptr) return std::string();
  std::string text = Column(RunVerdictText(last->verdict), 8) + StampText(last->stamp);
  if (!last->reason.empty()) text += " (" + last->reason + ")";
  return text;
}

void PrintHelp(const ProgramFilesRec& files) {
  const std::string help =
      kSystemHelpSwitch[0] != '\0' ? std::string(", ") + kSystemHelpSwitch : "";
  const std::vector<std::string> lines = {
      "Usage: vorta_lemsk NameTask        run the task [NameTask] of the settings file",
      "       vorta_lemsk -- NameTask     the same, for a name that starts with \"-\"",
      "       vorta_lemsk                 write the template task [Example_Task]",
      "       vorta_lemsk OPTION",
      "",
      "Settings file: " + files.SettingsPath,
      "Options file:  " + files.ConfigPath + " ([Run] ExitCodes, MetricsDir; [Fallback])",
      "",
      "Options (they write nothing and start no tool):",
      Column("  -h, --help" + help, 26) + "this text",
      Column("  --version", 26) + "the version and the platform",
      Column("  --list", 26) + "each task, Active or not, and its last run",
      Column("  --check NameTask", 26) + "what a run of the task would find; changes nothing",
      "",
      "Task keys (KEY=VALUE lines under [NameTask]; * written back by every run):"};
  for (const std::string& line : lines) WriteConsoleLine(line);
  for (int i = 0; i < kTaskKeyCount; ++i) {
    const TaskKeyInfo& key = kTaskKeys[i];
    WriteConsoleLine("  " + Column(std::string(key.key) + "=" + key.values, 26) +
                     (key.written_back ? "* " : "  ") + "default " + key.default_value);
    WriteConsoleLine("      " + std::string(key.meaning));
  }
  const std::vector<std::string> codes = {
      "",
      "Exit codes:",
      "  0  the run's every step succeeded; an option was done; --check: the task would run",
      "  1  an unhandled error: the settings file cannot be written, the console failed;",
      "     --list: the run record is busy",
      "  2  the task did not run (a gate refused it); --check: it would be refused;",
      "     an unknown option",
      "  3  the run started and a step failed",
      "A run gives 2 and 3 only with [Run] ExitCodes=1 in the options file, else 0."};
  for (const std::string& line : codes) WriteConsoleLine(line);
}

int RunOption(const ProgramFilesRec& files, const std::vector<std::string>& items) {
  const std::string& option = items[0];
  if (option == "--help" || option == "-h" || option == kSystemHelpSwitch) {
    PrintHelp(files);
    return 0;
  }
  if (option == "--version") {
    WriteConsoleLine(VersionLine());
    return 0;
  }
  if (option == "--list") return PrintList(files);
  if (option == "--check") return Check(files, items);
  WriteConsoleLine("Unknown option: " + option);
  PrintHelp(files);
  return 2;
}
