// The console on a POSIX terminal: ANSI sequences for the screen and the
// cursor, termios for reading without echo. A redirected standard output
// gets no control sequences at all, as a redirected Windows handle would not.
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

void GotoXY(int16_t column, int16_t row) {
  if (column < 0 || row < 0) return;
  WriteControl("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void ClearConsole() {
  // Home, erase the screen, then erase the scroll-back (xterm's "3J").
  WriteControl("\x1b[H\x1b[2J\x1b[3J");
}

std::string ReadStdinLineWithoutEcho() {
  termios saved{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadStdinLine();
  termios quiet = saved;
  // ECHONL too: not even the final line end may show.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Failures are ignored: the line is read either way, and a failed restore has no remedy.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::string line;
  try {
    line = ReadStdinLine();
  } catch (...) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    throw;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return line;
}
