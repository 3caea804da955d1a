#include <windows.h>

#include <mutex>
#include <stdexcept>

#include "code_page.h"
#include "test_support.h"

const char kSep = '\\';

std::string FromBuildPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& ch : windows) {
    if (ch == '/') ch = '\\';
  }
  return windows;
}

std::string ProgramPath() { return FromBuildPath(VL_PROGRAM); }
std::string StandInPath() { return FromBuildPath(VL_STAND_IN); }

std::string FaultsProgramPath() { return FromBuildPath(VL_FAULTS_PROGRAM); }

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableA(name_.c_str(), nullptr); }
std::string ExeName(const std::string& name) { return name + ".exe"; }

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; ++n) {
    std::string candidate = std::string(base) + "vl_test_" + std::to_string(n);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temp folder");
  }
}

namespace {

// A child inherits every inheritable handle open at its start: programs
// started from several threads at once would keep each other's output
// files open. One start at a time, its handles closed before the next.
std::mutex g_starting;

// A started program in a job of its own, so that one that overruns its
// time is ended together with the tools it started.
struct Started {
  HANDLE job = nullptr;
  PROCESS_INFORMATION process{};
  bool ok = false;
};

// `arg` in double quotes by the C runtime's rules, so that the started
// program's split gives it back exactly: a quote as \", and the
// backslashes before a quote, or before the closing one, doubled. A
// double-byte character of the active code page is one character, never a
// backslash, whatever its second byte.
std::string Quoted(const std::string& arg) {
  const CharSet lead_bytes = ActiveLeadBytes();
  std::string quoted = "\"";
  std::string::size_type backslashes = 0;
  for (std::string::size_type i = 0; i < arg.size(); ++i) {
    const char ch = arg[i];
    if (lead_bytes.test(static_cast<unsigned char>(ch)) && i + 1 < arg.size()) {
      quoted += ch;
      quoted += arg[++i];
      backslashes = 0;
      continue;
    }
    if (ch == '\\') {
      ++backslashes;
    } else {
      if (ch == '"') quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    quoted += ch;
  }
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

Started Start(const std::string& program, const std::vector<std::string>& args, HANDLE in_handle,
              HANDLE out_handle, const RunOptions& options) {
  std::string line = "\"" + program + "\"";
  for (const auto& arg : args) line += " " + Quoted(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle;
  startup.hStdOutput = out_handle;
  startup.hStdError = out_handle;
  Started started;
  started.job = CreateJobObjectA(nullptr, nullptr);
  // Wine's process creation fails now and then with an internal error
  // while the machine is loaded; nothing was started, so it is asked again.
  for (int attempt = 0; attempt < 3 && !started.ok; ++attempt) {
    started.ok =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                       options.work_dir.empty() ? nullptr : options.work_dir.c_str(), &startup,
                       &started.process) != 0;
    if (!started.ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
    if (!started.ok) Sleep(10);
  }
  if (!started.ok) return started;
  if (started.job != nullptr) AssignProcessToJobObject(started.job, started.process.hProcess);
  ResumeThread(started.process.hThread);
  return started;
}

// Waits for the program at most `limit` from `since` (GetTickCount64).
int Finish(Started& started, ULONGLONG since, std::chrono::seconds limit = kRunTimeLimit) {
  const ULONGLONG limit_ms = static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  const ULONGLONG spent = GetTickCount64() - since;
  const DWORD left = static_cast<DWORD>(spent >= limit_ms ? 0 : limit_ms - spent);
  int result = kTimedOut;
  if (WaitForSingleObject(started.process.hProcess, left) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(started.process.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    if (started.job != nullptr) TerminateJobObject(started.job, 1);
    TerminateProcess(started.process.hProcess, 1);
    WaitForSingleObject(started.process.hProcess, INFINITE);
  }
  if (started.job != nullptr) CloseHandle(started.job);
  CloseHandle(started.process.hThread);
  CloseHandle(started.process.hProcess);
  return result;
}

}  // namespace

int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& output_path, const RunOptions& options) {
  TempDir scratch;
  const std::string in = scratch.Join("input.txt");
  WriteFileBytes(in, input);

  std::unique_lock<std::mutex> start_lock(g_starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_handle = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out_handle = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const ULONGLONG since = GetTickCount64();
  Started started = Start(program, args, in_handle, out_handle, options);
  CloseHandle(in_handle);
  CloseHandle(out_handle);
  start_lock.unlock();
  if (!started.ok) {
    if (started.job != nullptr) CloseHandle(started.job);
    return -1;
  }
  return Finish(started, since, options.time_limit);
}

RunResult RunClosingOutputAfter(const std::string& program, const std::vector<std::string>& args,
                                const std::string& until) {
  RunResult result;
  std::unique_lock<std::mutex> start_lock(g_starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  const ULONGLONG since = GetTickCount64();
  Started started = Start(program, args, null_input, write_end, RunOptions());
  CloseHandle(null_input);
  CloseHandle(write_end);
  start_lock.unlock();
  if (!started.ok) {
    if (started.job != nullptr) CloseHandle(started.job);
    CloseHandle(read_end);
    return result;
  }
  const ULONGLONG limit_ms = static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeLimit).count());
  char buffer[4096];
  while (result.output.find(until) == std::string::npos && GetTickCount64() - since < limit_ms) {
    DWORD available = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      Sleep(10);
      continue;
    }
    DWORD count = 0;
    if (!ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) || count == 0) break;
    result.output.append(buffer, count);
  }
  CloseHandle(read_end);
  result.exit_code = Finish(started, since);
  return result;
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

bool ProcessRunning(long pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}
