// The runner on Windows: CreateProcessA with the command line quoted by the
// C runtime's rules, standard input from NUL, stdout and stderr into one
// anonymous pipe, which is read as it fills while the process is waited for.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_process.h"
#include "run_process_internal.h"

namespace {

// Anonymous pipes cannot be waited on together with processes; a short
// wait on the processes between looks at the pipes keeps latency low.
const DWORD kWaitSliceMs = 10;

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void CloseOutput(ToolRun& run) {
  if (run.output != -1) CloseHandle(AsHandle(run.output));
  run.output = -1;
}

// Reads what the pipe holds now; false once it has reached its end.
bool ReadAvailable(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  char buffer[65536];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(AsHandle(run.output), nullptr, 0, nullptr, &available, nullptr)) {
      return false;  // broken pipe: every writer has closed it
    }
    if (available == 0) return true;
    DWORD count = 0;
    const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
    if (!ReadFile(AsHandle(run.output), buffer, wanted, &count, nullptr)) return false;
    HandOutOutput(run, index, buffer, count, on_line);
  }
}

void CheckEnded(ToolRun& run, size_t index, const ToolLineSink& on_line) {
  if (WaitForSingleObject(AsHandle(run.process), 0) != WAIT_OBJECT_0) return;
  if (run.output != -1) {
    ReadAvailable(run, index, on_line);
    CloseOutput(run);
  }
  HandOutRest(run, index, on_line);
  DWORD code = 0;
  run.exit_code = GetExitCodeProcess(AsHandle(run.process), &code) ? static_cast<int>(code) : -1;
  CloseHandle(AsHandle(run.process));
  run.process = -1;
  run.running = false;
}

}  // namespace

bool StartTool(const ToolCall& call, ToolRun& run) {
  run = ToolRun();
  if (call.program.empty()) return false;

  // Both pipe ends are created not inheritable; only the write end is made
  // inheritable, for this one CreateProcessA, so that a tool started
  // meanwhile never holds another tool's pipe open.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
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

  std::string command_line = WindowsCommandLine(call.program, call.args);
  const BOOL started = CreateProcessA(
      nullptr, &command_line[0], nullptr, nullptr, TRUE, CREATE_DEFAULT_ERROR_MODE, nullptr,
      call.work_dir.empty() ? nullptr : call.work_dir.c_str(), &startup, &process);
  CloseHandle(write_end);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(process.hThread);
  run.process = reinterpret_cast<intptr_t>(process.hProcess);
  run.output = reinterpret_cast<intptr_t>(read_end);
  run.running = true;
  return true;
}

bool WaitForTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  for (;;) {
    std::vector<HANDLE> processes;
    for (size_t i = 0; i < runs.size(); ++i) {
      ToolRun& run = *runs[i];
      if (!run.running) continue;
      if (run.output != -1 && !ReadAvailable(run, i, on_line)) CloseOutput(run);
      CheckEnded(run, i, on_line);
      if (run.running) processes.push_back(AsHandle(run.process));
    }
    if (processes.empty()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kWaitSliceMs));
    WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE, slice);
  }
}
