// The console through the Windows console API. Standard output is switched
// to binary mode so that the CR LF line ends written here are the only ones.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console.h"
#include "console_io.h"

const char kConsoleLineEnd[] = "\r\n";

namespace {

HANDLE StartUpOutputHandle() {
  _setmode(_fileno(stdout), _O_BINARY);
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

// Obtained once, before main() runs, and kept for the whole run.
const HANDLE g_output_handle = StartUpOutputHandle();

}  // namespace

// The C runtime's descriptor without its stream buffer: in binary mode
// each _write is the system's write of these bytes.
int WriteOutputBytes(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1 << 16));
    errno = 0;
    const int written = _write(_fileno(stdout), bytes.data() + done, piece);
    if (written <= 0) return written < 0 && errno != 0 ? errno : EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}

bool ConsoleInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ConsoleIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(g_output_handle, &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_output_handle, &info)) return 0;
  // A line wraps at the buffer's width, whatever the window shows of it.
  return info.dwSize.X;
}

void GotoXY(int16_t column, int16_t row) {
  COORD cell;
  cell.X = column;
  cell.Y = row;
  SetConsoleCursorPosition(g_output_handle, cell);
}

void ClearConsole() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // A redirected handle has no screen buffer; then nothing is touched.
  if (!GetConsoleScreenBufferInfo(g_output_handle, &info)) return;
  // The whole buffer, scrolled-out lines included, not just the window.
  const DWORD cells = static_cast<DWORD>(static_cast<uint16_t>(info.dwSize.X)) *
                      static_cast<DWORD>(static_cast<uint16_t>(info.dwSize.Y));
  const COORD origin = {0, 0};
  DWORD written = 0;
  FillConsoleOutputCharacterA(g_output_handle, ' ', cells, origin, &written);
  FillConsoleOutputAttribute(g_output_handle, info.wAttributes, cells, origin, &written);
  GotoXY(0, 0);
}

std::string ReadStdinLineWithoutEcho() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(input, &saved)) return ReadStdinLine();
  // Failures are ignored: the line is read either way, and a failed restore has no remedy.
  SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::string line;
  try {
    line = ReadStdinLine();
  } catch (...) {
    SetConsoleMode(input, saved);
    throw;
  }
  SetConsoleMode(input, saved);
  return line;
}
