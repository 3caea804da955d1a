// Line output and input over the C standard streams, shared by both
// platforms; each platform source adds the line end and the echo switch.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <ios>
#include <string>
#include <system_error>

#include "console_io.h"

namespace {

[[noreturn]] void ThrowFailure(const char* what, int error) {
  // The category's message (strerror) is appended to `what` by what().
  throw std::ios_base::failure(what, std::error_code(error, std::generic_category()));
}

int LastErrorOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

bool TryWriteStdout(const std::string& bytes) {
  clearerr(stdout);
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                  std::fflush(stdout) == 0;
  // Leave stdout usable for whoever reports the failure.
  if (!ok) clearerr(stdout);
  return ok;
}

void WriteStdout(const std::string& bytes) {
  if (!TryWriteStdout(bytes)) ThrowFailure("Console write failed", LastErrorOr(EIO));
}

std::string ReadStdinLine() {
  // An earlier end of input or error must not decide this read.
  clearerr(stdin);
  std::string line;
  for (;;) {
    errno = 0;
    const int ch = std::getc(stdin);
    if (ch == EOF) {
      if (std::ferror(stdin)) {
        const int error = LastErrorOr(EIO);
        clearerr(stdin);
        ThrowFailure("Console read failed", error);
      }
      return line;
    }
    if (ch == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.push_back(static_cast<char>(ch));
  }
}

void WriteConsoleLine(const std::string& text) { WriteStdout(text + kConsoleLineEnd); }

void WriteConsolePrompt(const std::string& text) { WriteStdout(text); }

std::string ReadConsoleLine(bool echo) {
  return echo ? ReadStdinLine() : ReadStdinLineWithoutEcho();
}
