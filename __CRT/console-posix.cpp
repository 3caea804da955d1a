// The console on a POSIX terminal: ANSI sequences for the screen and the
// cursor, termios for reading without echo. A redirected standard output
// gets no control sequences at all, as a redirected Windows handle would not.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "console.h"
#include "console_io.h"
#include "stop_signal.h"

const char kConsoleLineEnd[] = "\n";

namespace {

// The most written at once: a pipe that poll finds writable takes a piece
// of this size whole, so that the write itself never waits.
const size_t kWritePiece = PIPE_BUF;
// How long a write still waits for a console that takes nothing once a
// stop has come; then the console is given up and the stop goes on.
const int64_t kStopWaitMs = 1000;

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Waits for the console in poll together with the stop signals' wake-up,
// never in the write: a reader that does not read holds no stop. A full
// non-blocking pipe (EAGAIN) is waited for like any other.
int WriteOutputBytes(const std::string& bytes) {
  size_t done = 0;
  int64_t give_up_at = -1;
  while (done < bytes.size()) {
    pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0},
                     {static_cast<int>(StopWakeHandle()), POLLIN, 0}};
    nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    int timeout = -1;
    if (StopSignal() != 0) {
      const int64_t now = MonotonicMs();
      if (give_up_at < 0) give_up_at = now + kStopWaitMs;
      if (now >= give_up_at) return ECANCELED;
      timeout = static_cast<int>(give_up_at - now);
      count = 1;  // the wake-up has told all it can
    }
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return errno;
    // POLLERR, POLLHUP or POLLNVAL: the write says which error it is.
    if (ready <= 0 || fds[0].revents == 0) continue;
    const ssize_t written = write(STDOUT_FILENO, bytes.data() + done,
                                  std::min(kWritePiece, bytes.size() - done));
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written == 0) {
      return EIO;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno;
    }
  }
  return 0;
}

bool ConsoleInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

namespace {

// Control sequences are best effort, as the Windows console calls are: a
// failure to move the cursor or clear the screen is ignored.
void WriteControl(const std::string& bytes) {
  if (isatty(STDOUT_FILENO)) TryWriteStdout(bytes);
}

}  // namespace

bool ConsoleIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void GotoXY(int16_t column, int16_t row) {
  if (column < 0 || row < 0) return;
  WriteControl("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void ClearConsole() {
  // Home, erase the screen, then erase the scroll-back (xterm's "3J").
  WriteControl("\x1b[H\x1b[2J\x1b[3J");
}

namespace {

// The terminal's mode before echo went off, for the signal handlers, and
// the mode without echo.
termios g_saved_mode{};
termios g_quiet_mode{};
// The signals that end the program while it reads without echo.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction g_saved_actions[kEndingCount];
struct sigaction g_saved_continue;

// Gives the terminal its echo back, then ends the process as the signal
// would have: a password prompt left without echo would hide what the
// operator types next.
void RestoreEchoAndDie(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Back in the foreground after Ctrl+Z, the shell has given the terminal
// its own mode, echo on: the prompt takes echo off again. From the
// background the terminal is not ours to set; `fg` sends SIGCONT again.
void QuietAgain(int) {
  const int saved_errno = errno;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground < 0 || foreground == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_mode);
  errno = saved_errno;
}

void CatchEndingSignals() {
  struct sigaction action {};
  action.sa_handler = RestoreEchoAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kEndingCount; ++i) {
    sigaction(kEndingSignals[i], nullptr, &g_saved_actions[i]);
    // A signal the program was started to ignore stays ignored.
    if (g_saved_actions[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &action, nullptr);
  }
  struct sigaction resume {};
  resume.sa_handler = QuietAgain;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, &g_saved_continue);
}

void ReleaseEndingSignals() {
  for (size_t i = 0; i < kEndingCount; ++i) {
    sigaction(kEndingSignals[i], &g_saved_actions[i], nullptr);
  }
  sigaction(SIGCONT, &g_saved_continue, nullptr);
}

}  // namespace

std::string ReadStdinLineWithoutEcho() {
  termios saved{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadStdinLine();
  g_saved_mode = saved;
  termios quiet = saved;
  // ECHONL too: not even the final line end may show.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  g_quiet_mode = quiet;
  CatchEndingSignals();
  // Failures are ignored: the line is read either way, and a failed restore has no remedy.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::string line;
  try {
    line = ReadStdinLine();
  } catch (...) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ReleaseEndingSignals();
    throw;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  ReleaseEndingSignals();
  return line;
}
