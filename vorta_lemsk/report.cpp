#include "report.h"

#include "clock.h"
#include "console.h"
#include "file_util.h"
#include "fs.h"
#include "outcome.h"
#include "program.h"

const char* const SeparatorLine = "-------------------------------------";

namespace {

// The log is opened and closed for every line; a line that cannot be
// appended is missing from the log and the run goes on.
void LogLine(const std::string& text) { AppendLine(RunArtifacts.LogName, text); }

}  // namespace

void ReportLine(const std::string& console_text, const std::string& log_text) {
  if (console_text.rfind("      Error", 0) == 0) TaskOutcome = RunOutcome::kStepFailed;
  WriteConsoleLine(console_text);
  LogLine(log_text);
}

void ReportLine(const std::string& text) { ReportLine(text, text); }

void ReportToolLine(const std::string& line) {
  WriteConsoleLine(line);
  LogLine(line);
}

void DeleteReported(const std::string& file) {
  ReportLine("   Delete: " + file);
  if (!RemoveFile(file)) ReportLine("      Error: delete file " + file);
}

void ReportStart() {
  const std::string task = "Task: " + TaskName;
  const std::string save = "   Save: " + TaskSettings.NameDB_full + " -> " + RunArtifacts.BaseName;

  WriteConsoleLine("");
  WriteConsoleLine(SeparatorLine);
  WriteConsoleLine("Start date: " + NowDateTimeText());
  WriteConsoleLine(task);
  WriteConsoleLine(save);

  LogLine(SeparatorLine);
  LogLine("Start date: " + NowDateTimeText());
  LogLine(task);
  LogLine(save);
}

void ReportFinish() {
  WriteConsoleLine("Finish date: " + NowDateTimeText());
  WriteConsoleLine(SeparatorLine);

  LogLine("Finish date: " + NowDateTimeText());
  LogLine(SeparatorLine);
}
