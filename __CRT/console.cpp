// Line output straight to the standard output's descriptor, line input
// over the C standard input stream, and the status line,
// shared by both platforms; each platform source adds the line end, the
// echo switch and what it knows of the terminal.
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ios>
#include <string>
#include <system_error>

#include "console_io.h"

namespace {

[[noreturn]] void ThrowFailure(const char* what, int error) {
  // The category's message (strerror) is appended to `what` by what().
  throw std::ios_base::failure(what, std::error_code(error, std::generic_category()));
}

int LastErrorOr(int fallback) { return errno != 0 ? errno : fallback; }

// The width of the status line on the screen; 0 while none is shown.
size_t g_status_width = 0;

// Used where the terminal does not tell its width.
const int kDefaultColumns = 80;

}  // namespace

bool TryWriteStdout(const std::string& bytes) { return WriteOutputBytes(bytes) == 0; }

void WriteStdout(const std::string& bytes) {
  const int error = WriteOutputBytes(bytes);
  if (error != 0) ThrowFailure("Console write failed", error);
}

std::string ReadStdinLine() {
  // An earlier end of input or error must not decide this read.
  clearerr(stdin);
  std::string line;
  for (;;) {
    errno = 0;
    const int ch = std::getc(stdin);
    if (ch == EOF) {
      if (std::ferror(stdin)) {
        const int error = LastErrorOr(EIO);
        clearerr(stdin);
        ThrowFailure("Console read failed", error);
      }
      return line;
    }
    if (ch == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.push_back(static_cast<char>(ch));
  }
}

void WriteConsoleLine(const std::string& text) {
  ClearStatusLine();
  WriteStdout(text + kConsoleLineEnd);
}

void WriteConsolePrompt(const std::string& text) {
  ClearStatusLine();
  WriteStdout(text);
}

std::string FitStatusLine(const std::string& text, int columns) {
  const int usable = (columns > 0 ? columns : kDefaultColumns) - 1;
  if (usable <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(usable));
}

std::string StatusEraseBytes(size_t width) {
  if (width == 0) return std::string();
  return "\r" + std::string(width, ' ') + "\r";
}

void ShowStatusLine(const std::string& text) {
  if (!ConsoleIsTerminal()) return;
  const std::string fitted = FitStatusLine(text, TerminalColumns());
  // The status line is a courtesy: a write that fails here is left for the
  // next real line to report.
  const bool written = TryWriteStdout(StatusEraseBytes(g_status_width) + fitted);
  // After a failed write part of either line may show; erase the wider.
  g_status_width = written ? fitted.size() : std::max(g_status_width, fitted.size());
}

void ClearStatusLine() {
  if (g_status_width == 0) return;
  TryWriteStdout(StatusEraseBytes(g_status_width));
  g_status_width = 0;
}

std::string ReadConsoleLine(bool echo) {
  return echo ? ReadStdinLine() : ReadStdinLineWithoutEcho();
}
