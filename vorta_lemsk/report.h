// The run report: every line goes to the console, then to the log LogName.
#pragma once

#include <string>

// 37 hyphens.
extern const char* const SeparatorLine;

// The opening block.
void ReportStart();
// Writes `console_text` to the console and appends `log_text` to the log.
void ReportLine(const std::string& console_text, const std::string& log_text);
// ReportLine with the same text for both.
void ReportLine(const std::string& text);
// Writes a line of a tool's own output to the console and the log.
void ReportToolLine(const std::string& line);
// Reports "   Delete: FILE" and deletes the file; reports
// "      Error: delete file FILE" when that fails.
void DeleteReported(const std::string& file);
// The closing block.
void ReportFinish();
