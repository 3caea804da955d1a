// What the runner does the same on every platform: lines out of the byte
// stream, the guarantee that no tool is left behind, running one tool to
// its end, and the Windows command line's quoting.
#include <exception>

#include "run_process.h"
#include "run_process_internal.h"

namespace {

// How long one wait lasts before a waiting caller gets control back.
const int kTickMs = 1000;
// A longer stretch of output without a line end is handed out in pieces.
const std::string::size_type kLongestLine = 1 << 20;

}  // namespace

void HandOutOutput(ToolRun& run, size_t index, const char* data, size_t count,
                   const ToolLineSink& on_line) {
  run.pending.append(data, count);
  for (;;) {
    std::string::size_type end = run.pending.find('\n');
    // A tool that never ends its line must not fill our memory.
    if (end == std::string::npos && run.pending.size() >= kLongestLine) end = kLongestLine;
    if (end == std::string::npos) return;
    std::string line = run.pending.substr(0, end);
    run.pending.erase(0, end < run.pending.size() && run.pending[end] == '\n' ? end + 1 : end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (on_line) on_line(index, line);
  }
}

void HandOutRest(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  if (run.pending.empty()) return;
  std::string line;
  line.swap(run.pending);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (on_line) on_line(index, line);
}

bool PumpTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
  try {
    return WaitForTools(runs, timeout_ms, on_line);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    while (!WaitForTools(runs, kTickMs, nullptr)) {
    }
    std::rethrow_exception(error);
  }
}

ToolResult RunAndWait(const ToolCall& call, const std::function<void(const std::string&)>& on_line,
                      const std::function<void()>& on_wait) {
  ToolResult result;
  ToolRun run;
  if (!StartTool(call, run)) return result;
  result.started = true;
  const ToolLineSink sink = [&on_line](size_t, const std::string& line) {
    if (on_line) on_line(line);
  };
  try {
    while (!PumpTools({&run}, kTickMs, sink)) {
      if (on_wait) on_wait();
    }
  } catch (...) {
    // A failing `on_wait` must not leave the tool behind either.
    while (!PumpTools({&run}, kTickMs, nullptr)) {
    }
    throw;
  }
  result.exit_code = run.exit_code;
  return result;
}

std::string QuoteWindowsArgument(const std::string& item) {
  if (!item.empty() && item.find_first_of(" \t\"") == std::string::npos) return item;
  std::string quoted = "\"";
  std::string::size_type backslashes = 0;
  for (const char ch : item) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a double quote.
    if (ch == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += ch;
  }
  quoted.append(backslashes * 2, '\\');  // before the closing quote
  quoted += '"';
  return quoted;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + QuoteWindowsArgument(arg);
  return line;
}
