// Runs tools (gbak, the archiver) as processes of their own: standard input
// from the null device, standard output and error captured together and
// handed back line by line, the end read from the process. Several tools
// can run at once, and the caller can do work of its own while it waits.
// A started tool belongs to its ToolRun: dropped while the tool runs, it
// stops the tool and waits for it, and a tool never outlives the program.
// A tool is the tool and whatever it starts: on POSIX its process group,
// on Windows its job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "code_page.h"
#include "stop_signal.h"

// A change of the environment a tool gets over this process's own: the
// variable `name` set to `value`, or, with `remove`, absent.
struct EnvironmentChange {
  std::string name;
  std::string value;
  bool remove = false;
};

// What to run: the program's path and its arguments, each handed over as
// one item, the folder to start it in ("" for this process's folder), and
// the changes of its environment (none: this process's own). The program
// is started by exactly this path, never searched for.
struct ToolCall {
  std::string program;
  std::vector<std::string> args;
  std::string work_dir;
  std::vector<EnvironmentChange> environment = {};
};

// The environment items ("NAME=VALUE") of `current` with `changes` applied
// in their order: a set variable replaces every item of its name or comes
// last, a removed one leaves none. Names compare without regard to case
// when `names_ignore_case` (Windows) is true. An item without "=" after
// its first character (as Windows' "=C:=C:\dir") keeps its place.
std::vector<std::string> ToolEnvironment(const std::vector<std::string>& current,
                                         const std::vector<EnvironmentChange>& changes,
                                         bool names_ignore_case);

// How a tool ended, as far as the system could say.
enum class ToolEndKind {
  kExited,    // it ended itself; `code` is its exit code
  kSignaled,  // a signal ended it (POSIX); `code` is the signal's number
  kUnknown,   // the system could not tell
};

struct ToolEnd {
  ToolEndKind kind = ToolEndKind::kUnknown;
  uint32_t code = 0;
};

// Returns true only for a tool that exited with code 0.
bool ToolSucceeded(const ToolEnd& end);
// Returns the report's text for a tool's end: "exit code N" (a signal as
// 128 + its number; a code from 0x80000000 on in hexadecimal, as Windows
// shows it: "exit code 0xC0000005"), or "unknown" when the end is not known.
std::string ToolEndText(const ToolEnd& end);

// One started tool and the owner of its process. Move-only; when it is
// dropped while the tool runs, the tool is stopped (StopTool). The runner
// owns the fields; the caller reads `running` and, once it is false, `end`.
struct ToolRun {
  ToolRun() = default;
  ToolRun(ToolRun&& other) noexcept;
  ToolRun& operator=(ToolRun&& other) noexcept;
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  ~ToolRun();

  intptr_t process = -1;  // pid (POSIX) or process handle (Windows)
  // What holds the tool and its children: the job object (Windows), the
  // keeper of its process group, whose pid is the group's (POSIX).
  intptr_t job = -1;
  // The last group the runner ended for it (POSIX), whose remains are no
  // news when EndLeftProcesses meets them.
  intptr_t ended_group = -1;
  intptr_t output = -1;   // read end of the pipe behind its stdout and stderr
  std::string pending;    // output after the last complete line
  bool running = false;
  ToolEnd end;
  int passed_on = 0;         // the stop signal passed on to the tool, 0 for none
  int64_t passed_on_at = 0;  // when, in steady milliseconds
  // Why the system could not start it, in the system's words ("" when it
  // started, or was never asked to).
  std::string start_error;
};

// Receives each line a tool wrote, without its line end ("\n" or "\r\n"),
// with the tool's position in the list given to PumpTools.
using ToolLineSink = std::function<void(size_t tool, const std::string& line)>;

// Starts `call` into `run`, which must hold no running tool. Returns false,
// with nothing started, when the program is empty or a batch file
// (IsBatchFile), or when the system cannot start it; then
// `run.start_error` says why.
bool StartTool(const ToolCall& call, ToolRun& run);

// Waits at most `timeout_ms` for output or the end of the tools in `runs`,
// handing every complete line to `on_line` (a tool's last, unterminated
// line when it ends). A tool's end is seen from its process: once it has
// ended, what its pipe already holds is read, then the pipe is closed. A
// stop signal (CatchStopSignals) is passed on to the running tools, and a
// tool that has not ended a grace period later is killed. Once a tool has
// ended, what is left of its process group is killed (POSIX). Returns true
// once none of them is running.
bool PumpTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line);

// Ends a tool that still runs and waits for it: SIGTERM to its process
// group, then SIGKILL to it after a short grace (POSIX); the end of its
// job (Windows); its children go with it either way. Its further output is
// dropped. Nothing for a tool that has ended.
void StopTool(ToolRun& run);

// Ends what tools left behind once no tool runs: every process that is
// this program's child and none of `runs` (a tool's descendant that left
// its process group, `setsid` or a daemon, comes to this program, which
// made itself their subreaper: PR_SET_CHILD_SUBREAPER in PrepareProcess),
// SIGTERM, then SIGKILL after the grace, each reaped, again until none is
// left. Returns the ids of those it ended that were still running and
// outside the process groups of `runs` (whose remains the runner ends
// silently). Windows: what is still in the job of each ended tool of
// `runs` is ended with the job (TerminateJobObject), and its ids are
// returned, but for the console host the system made for a tool.
std::vector<long> EndLeftProcesses(const std::vector<const ToolRun*>& runs);

// The end of one tool run to its end.
struct ToolResult {
  bool started = false;
  ToolEnd end;
  std::string start_error;  // when not started: why, as StartTool says
};

// Starts `call` and waits for its end, handing its lines to `on_line` and
// calling `on_wait` (when given) about once a second while it runs.
ToolResult RunAndWait(const ToolCall& call, const std::function<void(const std::string&)>& on_line,
                      const std::function<void()>& on_wait = nullptr);

// Returns true when the system would run `program` through its command
// interpreter rather than start it: on Windows a name that ends in ".bat"
// or ".cmd", in any case; never on POSIX. The interpreter would read the
// items by rules of its own (%VAR% expanded, ^ dropped, & starting another
// command), so such a tool is never started.
bool IsBatchFile(const std::string& program);

// Returns true when this process may start the file `program` as a
// program: POSIX, it may execute it (a file without an execute right
// fails at its start); Windows: always, the system judges at the start.
bool MayExecute(const std::string& program);

// Returns the path a tool is started by: `program` made absolute against
// this process's current folder when it is relative ("gbak" is the file
// in the current folder, never one found on PATH); "" stays "".
std::string ResolveProgramPath(const std::string& program);

// The stop signals (stop_signal.h) wake the runner, which passes them on
// to the running tools.

// The command line CreateProcessA gets for `program` and `args`: the
// program in double quotes, then each item quoted by the C runtime's
// parsing rules where it needs it (empty, or holding a blank, a tab or a
// double quote), so that the tool's argv gives back exactly the items. The
// C runtime reads a double-byte character of the active code page whole, so
// a member of `lead_bytes` and the byte after it are one character here.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args,
                               CharSet lead_bytes = ActiveLeadBytes());
// One item of such a command line.
std::string QuoteWindowsArgument(const std::string& item, CharSet lead_bytes = ActiveLeadBytes());
