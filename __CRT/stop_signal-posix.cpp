// The stop signals on POSIX: a handler that records the first one and
// writes a byte into a pipe of its own, so that a poll in progress returns.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "stop_signal.h"

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile sig_atomic_t g_stop_signal = 0;
// The handler writes a byte here, so that a poll in progress returns.
int g_wake[2] = {-1, -1};
struct sigaction g_saved_actions[kStopSignalCount];
bool g_catching = false;

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    (void)!write(g_wake[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void CatchStopSignals() {
  if (g_catching) return;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a console write blocked on a reader that does not read
  // returns, rather than holding the stop until it reads.
  action.sa_flags = 0;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_saved_actions[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (g_saved_actions[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
  g_catching = true;
}

void ReleaseStopSignals() {
  if (!g_catching) return;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], &g_saved_actions[i], nullptr);
  }
  g_catching = false;
}

int StopSignal() { return g_stop_signal; }

void EndByStopSignal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

intptr_t StopWakeHandle() { return g_wake[0]; }

void DrainStopWake() {
  if (g_wake[0] < 0) return;
  char buffer[64];
  while (read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

int64_t StopExitCode(int signal_number) { return 128 + signal_number; }
