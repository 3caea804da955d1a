/*
 * Does the process work of self.h through the Win32 API. Start builds one command line and returns
 * a process handle that its caller must close: StartBackgroundCopy does so at once, RunProgram
 * after waiting. EndParent looks up the parent's id in a process snapshot, then either hands it to
 * SendStop or terminates that process.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include "self.h"
#include "stop.h"

std::string SelfPath() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

long SelfPid() { return static_cast<long>(GetCurrentProcessId()); }

// The C runtime's argv, parsed as gbak and the archiver parse theirs: the
// items the runner handed over must come back exactly.
std::vector<std::string> SelfArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

std::string Quoted(const std::string& item) { return "\"" + item + "\""; }

}  // namespace

namespace {

// Starts `items` with this process's standard streams; its process
// handle, or null.
HANDLE Start(const std::vector<std::string>& items) {
  std::string line;
  // Quotes keep an item with spaces whole: the items `a b` and `c` become `"a b" "c"`.
  for (const std::string& item : items) line += (line.empty() ? "" : " ") + Quoted(item);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  // The three handles below count only with this flag, and reach the child because CreateProcessA
  // is told to inherit handles.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  // Closing a handle does not end the thread or process behind it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace

void StartBackgroundCopy(const std::vector<std::string>& args) {
  std::vector<std::string> items{SelfPath()};
  items.insert(items.end(), args.begin(), args.end());
  const HANDLE process = Start(items);
  if (process != nullptr) CloseHandle(process);
}

void StartDetachedCopy(const std::vector<std::string>& args, bool) { StartBackgroundCopy(args); }

int RunProgram(const std::vector<std::string>& items) {
  const HANDLE process = Start(items);
  if (process == nullptr) return -1;
  // The exit code is final only once the process has ended.
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code) != FALSE;
  CloseHandle(process);
  // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
  return known ? static_cast<int>(code) : -1;
}

bool WriteStdout(const std::string& text) {
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                   &written, nullptr) &&
         written == text.size();
}

// Windows has no SIGPIPE; WriteFile to a closed pipe simply returns false.
void IgnoreBrokenPipe() {}

namespace {

// The id of the process that started this one; 0 when it cannot be found.
DWORD ParentId() {
  const DWORD self = GetCurrentProcessId();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  // Process32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // `parent` stays 0 if no entry matches, and EndParent then does nothing.
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

}  // namespace

void EndParent(bool kill) {
  const DWORD parent = ParentId();
  if (parent == 0) return;
  if (!kill) {
    SendStop(static_cast<long>(parent));
    return;
  }
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, parent);
  if (process == nullptr) return;
  // The parent runs no handler and ends with exit code 1.
  TerminateProcess(process, 1);
  CloseHandle(process);
}
