// Runs a command line through CreateProcessA: the system finds the program
// from the line's first item, and the tool shares this program's console.
#include <windows.h>

#include <cstdio>
#include <string>

#include "run_process.h"
#include "str_util.h"

bool RunAndWait(std::string command_line) {
  TrimSpaces(command_line);
  if (command_line.empty()) return false;

  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNOACTIVATE;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));

  // The tool writes to the same console: what we wrote must come first.
  std::fflush(stdout);
  if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
