// The stop signals on Windows: the console's control events, recorded by a
// handler that also sets an event, so that a wait in progress returns.
#include <windows.h>

#include <csignal>

#include "stop_signal.h"

namespace {

// The exit code of a process ended by Ctrl+C (STATUS_CONTROL_C_EXIT).
const DWORD kControlCExit = 0xC000013A;

volatile LONG g_stop_signal = 0;
// Set by the console's control handler, so that a wait in progress returns.
HANDLE g_wake = nullptr;
bool g_catching = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
  int number = SIGTERM;
  if (event == CTRL_C_EVENT) number = SIGINT;
  if (event == CTRL_BREAK_EVENT) number = SIGBREAK;
  InterlockedCompareExchange(&g_stop_signal, number, 0);
  if (g_wake != nullptr) SetEvent(g_wake);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning lets the system end the process at once; waiting here
    // gives the run its last seconds to finish its report.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  if (g_catching) return;
  if (g_wake == nullptr) g_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  g_catching = true;
}

void ReleaseStopSignals() {
  if (!g_catching) return;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_catching = false;
}

int StopSignal() { return static_cast<int>(g_stop_signal); }

void EndByStopSignal(int) { ExitProcess(kControlCExit); }

int64_t StopExitCode(int) { return kControlCExit; }

intptr_t StopWakeHandle() { return g_wake == nullptr ? -1 : reinterpret_cast<intptr_t>(g_wake); }

// An auto-reset event: a wait that returns on it has taken it.
void DrainStopWake() {}
