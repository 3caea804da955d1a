// The run report: every line goes to the console, then to the run's log.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "fs.h"

// 37 hyphens.
extern const char* const SeparatorLine;

// Where the report of one run goes, and what became of it.
struct RunReport {
  // The folder of the run's files as its gate opened it: the log's lines
  // and the run's measures and removals of its files go through it.
  DestFolder Folder;
  std::string LogName;      // the log; each line is appended on its own
  bool log_closed = false;  // after the closing block only the console gets lines
  // A line that did not reach the log: the run cannot be good, as its log
  // does not tell all it did.
  bool log_failed = false;
  std::string log_error;  // the system's text for the first line that did not reach it
  // The first console write that failed. From then on the report goes to
  // the log only; the run finishes the step it is in and starts no further
  // tool, and the error is the run's unhandled one.
  std::exception_ptr console_error;
  // The size of the backup as gbak left it (0 when it wrote none), also
  // when the run deletes it later.
  uint64_t backup_size = 0;
  // The run's files were copied to its CopyTo and verified there.
  bool copy_made = false;
  // Lines the opening block shows right after the task's line: what the
  // settings check finds in the task's own keys and values.
  std::vector<std::string> warnings;
  // Called once a step's tool or writer has ended, before it is judged and
  // before any further line: the run records the files made so far, so
  // that a run killed from then on leaves none the record does not know.
  std::function<void()> files_made;
};

// The opening block: the console's empty line, separator, start date, task,
// the report's warnings and save line, then the same but the empty line in the log.
void ReportStart(RunReport& report, const std::string& task_name, const std::string& name_db_full,
                 const std::string& base_name);
// Writes `console_text` to the console and appends `log_text` to the log.
void ReportLine(RunReport& report, const std::string& console_text, const std::string& log_text);
// ReportLine with the same text for both.
void ReportLine(RunReport& report, const std::string& text);
// "      Error: write file PATH - REASON", the reason being the system's
// text for `result`'s error (left out when it has none).
std::string WriteFileError(const std::string& path, const FileResult& result);
// Reports "   Delete: FILE" and deletes the file; reports
// "      Error: delete file FILE - REASON" and returns false when that fails.
bool DeleteReported(RunReport& report, const std::string& file);
// The closing block; the log takes no line after it.
void ReportFinish(RunReport& report);
