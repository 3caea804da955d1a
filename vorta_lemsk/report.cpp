#include "report.h"

#include <ios>

#include "clock.h"
#include "console.h"
#include "file_util.h"
#include "fs.h"

const char* const SeparatorLine = "-------------------------------------";

namespace {

// The log is opened and closed for every line; a line that cannot be
// appended is missing from the log, which the report notes, and the run
// goes on.
void LogLine(RunReport& report, const std::string& text) {
  if (!report.log_closed &&
      !AppendLineIn(report.Folder, NameWithin(report.Folder, report.LogName), text)) {
    report.log_failed = true;
  }
}

// A console that fails must not cut a step in half: the failure is
// recorded, and the step goes on to its judgement with the log alone.
void ConsoleLine(RunReport& report, const std::string& text) {
  if (report.console_error) return;
  try {
    WriteConsoleLine(text);
  } catch (const std::ios_base::failure&) {
    report.console_error = std::current_exception();
  }
}

}  // namespace

void ReportLine(RunReport& report, const std::string& console_text, const std::string& log_text) {
  ConsoleLine(report, console_text);
  LogLine(report, log_text);
}

void ReportLine(RunReport& report, const std::string& text) { ReportLine(report, text, text); }

bool DeleteReported(RunReport& report, const std::string& file) {
  ReportLine(report, "   Delete: " + file);
  if (RemoveFileIn(report.Folder, NameWithin(report.Folder, file))) return true;
  ReportLine(report, "      Error: delete file " + file);
  return false;
}

void ReportStart(RunReport& report, const std::string& task_name, const std::string& name_db_full,
                 const std::string& base_name) {
  const std::string task = "Task: " + task_name;
  const std::string save = "   Save: " + name_db_full + " -> " + base_name;

  ConsoleLine(report, "");
  ConsoleLine(report, SeparatorLine);
  ConsoleLine(report, "Start date: " + NowDateTimeText());
  ConsoleLine(report, task);
  for (const std::string& line : report.warnings) ConsoleLine(report, line);
  ConsoleLine(report, save);

  LogLine(report, SeparatorLine);
  LogLine(report, "Start date: " + NowDateTimeText());
  LogLine(report, task);
  for (const std::string& line : report.warnings) LogLine(report, line);
  LogLine(report, save);
}

void ReportFinish(RunReport& report) {
  ConsoleLine(report, "Finish date: " + NowDateTimeText());
  ConsoleLine(report, SeparatorLine);

  LogLine(report, "Finish date: " + NowDateTimeText());
  LogLine(report, SeparatorLine);
  report.log_closed = true;
}
