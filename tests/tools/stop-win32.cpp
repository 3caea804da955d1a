#include <windows.h>

#include <csignal>

#include "stop.h"

namespace {

// Delivers the console control event `event` to `process` as the system
// does: a new thread of that process at its CtrlRoutine, which runs the
// handlers that SetConsoleCtrlHandler registered there (and ends the
// process when none takes the event). kernel32 lies at one address in
// every process. A console's own events are not used: the tests' programs
// run without one, and Wine has no event to deliver to such a program.
// Returns the thread, or null.
HANDLE DeliverConsoleControl(HANDLE process, DWORD event) {
  const FARPROC routine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
  if (routine == nullptr) return nullptr;
  // CtrlRoutine is a thread's start; void (*)() is the cast's neutral step.
  const auto start =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
  return CreateRemoteThread(process, nullptr, 0, start,
                            reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
}

// Delivers `event` to `process` and waits for the handlers, at most ten
// seconds.
void DeliverAndWait(HANDLE process, DWORD event) {
  const HANDLE thread = DeliverConsoleControl(process, event);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
}

}  // namespace

void SendStop(long pid) {
  const HANDLE process =
      OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                      PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                  FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  DeliverAndWait(process, CTRL_BREAK_EVENT);
  CloseHandle(process);
}

void RaiseStop(int signal) {
  DeliverAndWait(GetCurrentProcess(), signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT);
}
