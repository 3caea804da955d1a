// The console on a POSIX terminal: ANSI sequences for the screen and the
// cursor, termios for reading without echo. A redirected standard output
// gets no control sequences at all, as a redirected Windows handle would not.
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console.h"
#include "console_io.h"

const char kConsoleLineEnd[] = "\n";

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
