// Calls the console functions as its arguments say, so that the console
// tests see the exact bytes on a redirected standard output:
//   line TEXT...         WriteConsoleLine of each TEXT
//   prompt TEXT          WriteConsolePrompt of TEXT
//   clear                "before", ClearConsole, GotoXY(3, 4), "after"
//   read echo|noecho N   N lines read, each written back as "[LINE]"
//   status               "before", a status line, "between", another one
//                        erased, "after"
// A std::ios_base::failure ends it with code 2 and "failure: " and its
// text on standard error.
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <string>

#include "console.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "line") {
      for (int i = 2; i < argc; ++i) WriteConsoleLine(argv[i]);
    } else if (command == "prompt" && argc > 2) {
      WriteConsolePrompt(argv[2]);
    } else if (command == "clear") {
      WriteConsoleLine("before");
      ClearConsole();
      GotoXY(3, 4);
      WriteConsoleLine("after");
    } else if (command == "status") {
      WriteConsoleLine("before");
      ShowStatusLine("      ... 1.00 KB written, 1.0 KB/s, 00:01");
      WriteConsoleLine("between");
      ShowStatusLine("      ... 2.00 KB written, 1.0 KB/s, 00:02");
      ClearStatusLine();
      WriteConsoleLine("after");
    } else if (command == "read" && argc > 3) {
      const bool echo = std::string(argv[2]) == "echo";
      for (int n = std::atoi(argv[3]); n > 0; --n) {
        WriteConsoleLine("[" + ReadConsoleLine(echo) + "]");
      }
    } else {
      std::fprintf(stderr, "usage: console_probe line|prompt|clear|status|read ...\n");
      return 1;
    }
  } catch (const std::ios_base::failure& e) {
    std::fprintf(stderr, "failure: %s\n", e.what());
    return 2;
  }
  return 0;
}
