// What the runner does the same on every platform: lines out of the byte
// stream, a tool's end as text, the owner of a started tool, running one
// tool to its end, and the Windows command line's quoting.
#include "run_process.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "run_process_internal.h"
#include "str_util.h"

namespace {

// How long one wait lasts before a waiting caller gets control back.
const int kTickMs = 1000;
// A longer stretch of output without a line end is handed out in pieces.
const std::string::size_type kLongestLine = 1 << 20;

// The name of an environment item: up to its first "=" after the first
// character (Windows keeps a folder per drive as "=C:=C:\\dir").
std::string EnvironmentName(const std::string& item) { return item.substr(0, item.find('=', 1)); }

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  return ignore_case ? SameIgnoringAsciiCase(a, b) : a == b;
}

}  // namespace

std::vector<std::string> ToolEnvironment(const std::vector<std::string>& current,
                                         const std::vector<EnvironmentChange>& changes,
                                         bool names_ignore_case) {
  std::vector<std::string> items = current;
  for (const EnvironmentChange& change : changes) {
    std::vector<std::string> kept;
    for (std::string& item : items) {
      if (!SameName(EnvironmentName(item), change.name, names_ignore_case)) {
        kept.push_back(std::move(item));
      }
    }
    if (!change.remove) kept.push_back(change.name + "=" + change.value);
    items = std::move(kept);
  }
  return items;
}

bool ToolSucceeded(const ToolEnd& end) { return end.kind == ToolEndKind::kExited && end.code == 0; }

std::string ToolEndText(const ToolEnd& end) {
  switch (end.kind) {
    case ToolEndKind::kExited:
      // Codes from 0x80000000 on are Windows status codes, which the
      // system and its tools show in hexadecimal (0xC0000005).
      if (end.code >= 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(end.code));
        return std::string("exit code ") + hex;
      }
      return "exit code " + std::to_string(end.code);
    case ToolEndKind::kSignaled:
      // As a shell reports it.
      return "exit code " + std::to_string(128 + end.code);
    case ToolEndKind::kUnknown:
      break;
  }
  return "unknown";
}

ToolRun::ToolRun(ToolRun&& other) noexcept { *this = std::move(other); }

ToolRun& ToolRun::operator=(ToolRun&& other) noexcept {
  if (this == &other) return *this;
  StopTool(*this);
  ReleaseTool(*this);
  process = std::exchange(other.process, -1);
  job = std::exchange(other.job, -1);
  output = std::exchange(other.output, -1);
  pending = std::move(other.pending);
  running = std::exchange(other.running, false);
  end = other.end;
  passed_on = other.passed_on;
  passed_on_at = other.passed_on_at;
  start_error = std::move(other.start_error);
  return *this;
}

ToolRun::~ToolRun() {
  StopTool(*this);
  ReleaseTool(*this);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HandOutOutput(ToolRun& run, size_t index, const char* data, size_t count,
                   const ToolLineSink& on_line) {
  run.pending.append(data, count);
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type line_feed = run.pending.find('\n', start);
    if (line_feed != std::string::npos) {
      std::string::size_type end = line_feed;
      if (end > start && run.pending[end - 1] == '\r') --end;
      if (end - start <= kLongestLine) {
        if (on_line) on_line(index, run.pending.substr(start, end - start));
        start = line_feed + 1;
        continue;
      }
    } else if (run.pending.size() - start < kLongestLine + 2) {
      // A line of exactly a piece's length may still get its CR LF.
      break;
    }
    // A tool that never ends its line must not fill our memory.
    if (on_line) on_line(index, run.pending.substr(start, kLongestLine));
    start += kLongestLine;
  }
  run.pending.erase(0, start);
}

void HandOutRest(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  if (run.pending.empty()) return;
  std::string line;
  line.swap(run.pending);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (on_line) on_line(index, line);
}

ToolResult RunAndWait(const ToolCall& call, const std::function<void(const std::string&)>& on_line,
                      const std::function<void()>& on_wait) {
  ToolResult result;
  ToolRun run;
  if (!StartTool(call, run)) {
    result.start_error = run.start_error;
    return result;
  }
  result.started = true;
  const ToolLineSink sink = [&on_line](size_t, const std::string& line) {
    if (on_line) on_line(line);
  };
  while (!PumpTools({&run}, kTickMs, sink)) {
    if (on_wait) on_wait();
  }
  result.end = run.end;
  return result;
}

std::string QuoteWindowsArgument(const std::string& item, CharSet lead_bytes) {
  if (!item.empty() && item.find_first_of(" \t\"") == std::string::npos) return item;
  std::string quoted = "\"";
  std::string::size_type backslashes = 0;
  for (std::string::size_type i = 0; i < item.size(); ++i) {
    const char ch = item[i];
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
    // The C runtime reads a double-byte character whole: its second byte is
    // no backslash, even where it has a backslash's value.
    if (lead_bytes.test(static_cast<unsigned char>(ch)) && i + 1 < item.size()) quoted += item[++i];
  }
  quoted.append(backslashes * 2, '\\');  // before the closing quote
  quoted += '"';
  return quoted;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args,
                               CharSet lead_bytes) {
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + QuoteWindowsArgument(arg, lead_bytes);
  return line;
}
