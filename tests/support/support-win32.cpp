#include <windows.h>

#include <mutex>
#include <stdexcept>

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

int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& output_path) {
  TempDir scratch;
  const std::string in = scratch.Join("input.txt");
  WriteFileBytes(in, input);

  // A child inherits every inheritable handle open at its start: programs
  // started from several threads at once would keep each other's output
  // files open. One start at a time, its handles closed before the next.
  static std::mutex starting;
  std::unique_lock<std::mutex> start_lock(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_handle = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out_handle = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string line = "\"" + program + "\"";
  for (const auto& arg : args) line += " \"" + arg + "\"";

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle;
  startup.hStdOutput = out_handle;
  startup.hStdError = out_handle;
  PROCESS_INFORMATION process{};
  // In a job of its own, so that a program that overruns its time is ended
  // together with the tools it started.
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(in_handle);
  CloseHandle(out_handle);
  start_lock.unlock();
  if (!started) {
    if (job != nullptr) CloseHandle(job);
    return -1;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  const DWORD limit_ms = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeLimit).count());
  int result = kTimedOut;
  if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    if (job != nullptr) TerminateJobObject(job, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  if (job != nullptr) CloseHandle(job);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}
