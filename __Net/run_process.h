// Runs tools (gbak, the archiver) as processes of their own: standard input
// from the null device, standard output and error captured together and
// handed back line by line, the exit code read at the end. Several tools
// can run at once, and the caller can do work of its own while it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What to run: the program's path and its arguments, each handed over as
// one item, and the folder to start it in ("" for this process's folder).
struct ToolCall {
  std::string program;
  std::vector<std::string> args;
  std::string work_dir;
};

// One started tool. The runner owns the fields; the caller reads
// `running` and, once it is false, `exit_code`.
struct ToolRun {
  intptr_t process = -1;  // pid (POSIX) or process handle (Windows)
  intptr_t output = -1;   // read end of the pipe behind its stdout and stderr
  std::string pending;    // output after the last complete line
  bool running = false;
  int exit_code = -1;     // POSIX: 128 + the signal's number for a killed tool
};

// Receives each line a tool wrote, without its line end ("\n" or "\r\n"),
// with the tool's position in the list given to PumpTools.
using ToolLineSink = std::function<void(size_t tool, const std::string& line)>;

// Starts `call`. Returns false, with nothing started, when the program is
// empty or the system cannot start it.
bool StartTool(const ToolCall& call, ToolRun& run);

// Waits at most `timeout_ms` for output or the end of the tools in `runs`,
// handing every complete line to `on_line` (a tool's last, unterminated
// line when it ends). Returns true once none of them is running. When
// `on_line` throws, every tool is still waited for to its end, its further
// output dropped, before the exception goes on: no tool is left behind.
bool PumpTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line);

// The end of one tool run to its end.
struct ToolResult {
  bool started = false;
  int exit_code = -1;
};

// Starts `call` and waits for its end, handing its lines to `on_line` and
// calling `on_wait` (when given) about once a second while it runs.
ToolResult RunAndWait(const ToolCall& call, const std::function<void(const std::string&)>& on_line,
                      const std::function<void()>& on_wait = nullptr);

// The command line CreateProcessA gets for `program` and `args`: the
// program in double quotes, then each item quoted by the C runtime's
// parsing rules where it needs it (empty, or holding a blank, a tab or a
// double quote), so that the tool's argv gives back exactly the items.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);
// One item of such a command line.
std::string QuoteWindowsArgument(const std::string& item);
