// The runner on Windows: CreateProcessA by the resolved path with the
// command line quoted by the C runtime's rules, standard input from NUL,
// stdout and stderr into one anonymous pipe, which is read as it fills
// while the process is waited for. Each tool runs in a job object of its
// own that ends it and its children when the job's last handle closes,
// also when this program is ended from outside.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "run_process.h"
#include "run_process_internal.h"
#include "system_text.h"

namespace {

// Anonymous pipes cannot be waited on together with processes; a short
// wait on the processes between looks at the pipes keeps latency low.
const DWORD kPipeLookMs = 10;
// How often a start that the system failed inside is asked for.
const int kStartAttempts = 3;
// The exit code of a process ended by Ctrl+C, also given to a tool ended
// after a stop.
const DWORD kControlCExit = 0xC000013A;

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void CloseOutput(ToolRun& run) {
  if (run.output != -1) CloseHandle(AsHandle(run.output));
  run.output = -1;
}

// Reads at most `budget` bytes of what the pipe holds now; false once it
// has reached its end.
bool ReadSome(ToolRun& run, size_t index, const ToolLineSink& on_line, size_t budget) {
  char buffer[65536];
  while (budget > 0) {
    DWORD available = 0;
    if (!PeekNamedPipe(AsHandle(run.output), nullptr, 0, nullptr, &available, nullptr)) {
      return false;  // broken pipe: every writer has closed it
    }
    if (available == 0) return true;
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>({available, sizeof buffer, budget}));
    if (!ReadFile(AsHandle(run.output), buffer, wanted, &count, nullptr)) return false;
    HandOutOutput(run, index, buffer, count, on_line);
    budget -= count;
  }
  return true;
}

void RecordEnd(ToolRun& run) {
  DWORD code = 0;
  run.end = GetExitCodeProcess(AsHandle(run.process), &code)
                ? ToolEnd{ToolEndKind::kExited, static_cast<uint32_t>(code)}
                : ToolEnd();
  run.running = false;
}

// Sees whether the tool has ended; if so, takes what its pipe already
// holds, closes the pipe (a child of the tool may hold it open and write
// on) and records the end.
// A wait that fails (a process handle the system could not give, as Wine
// gives none for a Unix program it starts) is taken as an end of unknown
// kind: the tool can never be seen to end.
void CheckEnded(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  const DWORD waited = WaitForSingleObject(AsHandle(run.process), 0);
  if (waited == WAIT_TIMEOUT) return;
  if (run.output != -1) {
    ReadSome(run, index, on_line, kReadPerWake);
    CloseOutput(run);
  }
  HandOutRest(run, index, on_line);
  if (waited == WAIT_OBJECT_0) {
    RecordEnd(run);
  } else {
    run.end = ToolEnd();
    run.running = false;
  }
}

// Ends the tool and, with its job, every process it started.
void Terminate(ToolRun& run) {
  if (run.job != -1) TerminateJobObject(AsHandle(run.job), kControlCExit);
  TerminateProcess(AsHandle(run.process), kControlCExit);
}

// A job that ends its processes when its last handle closes; null when
// the system gives none.
HANDLE NewToolJob() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The environment block of a tool whose call changes its environment, in
// the order the system keeps one (names compared in capitals), each item
// ended by a zero and the block by another; empty for none, so that the
// tool gets this process's own.
std::string EnvironmentBlock(const std::vector<EnvironmentChange>& changes) {
  if (changes.empty()) return std::string();
  std::vector<std::string> current;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* item = block; *item != '\0'; item += std::strlen(item) + 1) {
      current.emplace_back(item);
    }
    FreeEnvironmentStringsA(block);
  }
  std::vector<std::string> items = ToolEnvironment(current, changes, true);
  const auto upper_name = [](const std::string& item) {
    std::string name = item.substr(0, item.find('=', 1));
    for (char& ch : name) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return name;
  };
  std::stable_sort(items.begin(), items.end(), [&](const std::string& a, const std::string& b) {
    return upper_name(a) < upper_name(b);
  });
  std::string block;
  for (const std::string& item : items) block += item + '\0';
  block += '\0';
  return block;
}

// Records why the tool could not be started: the system's message for
// `error`, in which "%1" names the program.
bool NotStarted(ToolRun& run, DWORD error, const std::string& program) {
  std::string message = SystemErrorText(error);
  const std::string::size_type insert = message.find("%1");
  if (insert != std::string::npos) message.replace(insert, 2, program);
  run.start_error = message;
  return false;
}

}  // namespace

bool MayExecute(const std::string&) { return true; }

bool IsBatchFile(const std::string& program) {
  if (program.size() < 4) return false;
  std::string extension = program.substr(program.size() - 4);
  for (char& ch : extension) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return extension == ".bat" || extension == ".cmd";
}

std::string ResolveProgramPath(const std::string& program) {
  if (program.empty()) return program;
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetFullPathNameA(program.c_str(), static_cast<DWORD>(buffer.size()),
                                     buffer.data(), nullptr);
    if (n == 0) return program;
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

bool StartTool(const ToolCall& call, ToolRun& run) {
  StopTool(run);
  ReleaseTool(run);
  run.pending.clear();
  run.end = ToolEnd();
  run.passed_on = 0;
  run.start_error.clear();
  if (call.program.empty()) return NotStarted(run, ERROR_FILE_NOT_FOUND, call.program);
  // The resolved path is the one the system would read: "x.cmd." is x.cmd.
  const std::string program = ResolveProgramPath(call.program);
  if (IsBatchFile(program)) return NotStarted(run, ERROR_BAD_EXE_FORMAT, program);

  // Both pipe ends are created not inheritable; only the write end is made
  // inheritable, for this one CreateProcessA, so that a tool started
  // meanwhile never holds another tool's pipe open.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return NotStarted(run, GetLastError(), program);
  }
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_SHOWNOACTIVATE;
  startup.hStdInput = null_input;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));

  // Started suspended, so that it is in its job before it can start a
  // child of its own. The program's path is given apart from the command
  // line, so that the system searches no folder for it.
  std::string command_line = WindowsCommandLine(call.program, call.args);
  std::string environment = EnvironmentBlock(call.environment);
  // An internal error of the system's process creation (seen under Wine
  // while the machine is loaded) started nothing: asking again is safe.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    started =
        CreateProcessA(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                       CREATE_DEFAULT_ERROR_MODE | CREATE_SUSPENDED,
                       environment.empty() ? nullptr : &environment[0],
                       call.work_dir.empty() ? nullptr : call.work_dir.c_str(), &startup, &process);
    start_error = started ? 0 : GetLastError();
    if (start_error != ERROR_INTERNAL_ERROR) break;
    Sleep(kPipeLookMs);
  }
  CloseHandle(write_end);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(read_end);
    return NotStarted(run, start_error, program);
  }
  // Without a job (a system that refuses one) the tool still runs, and
  // is ended on its own.
  const HANDLE job = NewToolJob();
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    run.job = -1;
  } else if (job != nullptr) {
    run.job = reinterpret_cast<intptr_t>(job);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  run.process = reinterpret_cast<intptr_t>(process.hProcess);
  run.output = reinterpret_cast<intptr_t>(read_end);
  run.running = true;
  return true;
}

bool PumpTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
  const int64_t deadline = SteadyMs() + std::max(timeout_ms, 0);
  for (;;) {
    PassOnStopSignal(runs);
    std::vector<HANDLE> handles;
    for (size_t i = 0; i < runs.size(); ++i) {
      ToolRun& run = *runs[i];
      if (!run.running) continue;
      if (run.output != -1 && !ReadSome(run, i, on_line, kReadPerWake)) CloseOutput(run);
      CheckEnded(run, i, on_line);
      if (run.running) handles.push_back(AsHandle(run.process));
    }
    if (handles.empty()) return true;
    const int64_t left = deadline - SteadyMs();
    if (left <= 0) return false;
    if (StopWakeHandle() != -1) handles.push_back(AsHandle(StopWakeHandle()));
    const DWORD slice = static_cast<DWORD>(std::min<int64_t>(left, kPipeLookMs));
    // A failed wait returns at once; the next look at each tool finds the
    // one that failed it, and until then the loop must not spin.
    if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, slice) ==
        WAIT_FAILED) {
      Sleep(slice);
    }
  }
}

void PassOnStopSignal(const std::vector<ToolRun*>& runs) {
  const int stop = StopSignal();
  if (stop == 0) return;
  const int64_t now = SteadyMs();
  for (ToolRun* run : runs) {
    if (!run->running) continue;
    // A tool on this console has had the console's event itself; one that
    // has not ended after the grace is ended with its job.
    if (run->passed_on == 0) {
      run->passed_on = stop;
      run->passed_on_at = now;
    } else if (run->passed_on != -1 && now - run->passed_on_at >= kStopGraceMs) {
      Terminate(*run);
      run->passed_on = -1;
    }
  }
}

void StopTool(ToolRun& run) {
  if (!run.running) return;
  CloseOutput(run);
  Terminate(run);
  const bool waited = WaitForSingleObject(AsHandle(run.process), INFINITE) == WAIT_OBJECT_0;
  run.pending.clear();
  if (waited) {
    RecordEnd(run);
  } else {
    run.end = ToolEnd();
    run.running = false;
  }
}

void ReleaseTool(ToolRun& run) {
  CloseOutput(run);
  if (run.process != -1) CloseHandle(AsHandle(run.process));
  run.process = -1;
  // What the tool left running in its job ends with it.
  if (run.job != -1) CloseHandle(AsHandle(run.job));
  run.job = -1;
}

namespace {

// The ids of the processes that run in `job` now.
std::vector<ULONG_PTR> ProcessesInJob(HANDLE job) {
  // The list's header holds one id; room for more is asked for again.
  for (size_t room = 64; room <= 65536; room *= 4) {
    std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                  static_cast<DWORD>(buffer.size()), nullptr)) {
      const size_t count = std::min<size_t>(list->NumberOfProcessIdsInList, room + 1);
      std::vector<ULONG_PTR> ids(count);
      if (count > 0) {
        std::memcpy(ids.data(),
                    buffer.data() + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList),
                    count * sizeof(ULONG_PTR));
      }
      return ids;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  return {};
}

// Whether `process` is the console host the system gave a tool
// that started without a console (the program run by a scheduler): the
// system's own, which ends with the console's last process.
bool ConsoleHost(HANDLE process) {
  char path[MAX_PATH];
  DWORD size = sizeof path;
  if (!QueryFullProcessImageNameA(process, 0, path, &size)) return false;
  const std::string name(path, size);
  const std::string::size_type slash = name.find_last_of("\\/");
  std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& ch : bare) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return bare == "conhost.exe";
}

}  // namespace

// Every process a tool starts is in the tool's job: once the tool's own
// process has ended, what is still in its job is ended with the job and
// said, the console host the system made for it aside.
std::vector<long> EndLeftProcesses(const std::vector<const ToolRun*>& runs) {
  std::vector<long> ended;
  for (const ToolRun* run : runs) {
    if (run->running || run->job == -1) continue;
    const DWORD own = run->process != -1 ? GetProcessId(AsHandle(run->process)) : 0;
    std::vector<HANDLE> left;
    for (const ULONG_PTR id : ProcessesInJob(AsHandle(run->job))) {
      if (static_cast<DWORD>(id) == own) continue;
      const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(id));
      if (process == nullptr) continue;  // ended meanwhile
      if (!ConsoleHost(process)) ended.push_back(static_cast<long>(id));
      left.push_back(process);
    }
    if (left.empty()) continue;
    TerminateJobObject(AsHandle(run->job), kControlCExit);
    for (const HANDLE process : left) {
      WaitForSingleObject(process, static_cast<DWORD>(kStopGraceMs));
      CloseHandle(process);
    }
  }
  std::sort(ended.begin(), ended.end());
  ended.erase(std::unique(ended.begin(), ended.end()), ended.end());
  return ended;
}
