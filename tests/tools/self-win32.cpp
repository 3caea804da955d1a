#include <windows.h>

#include "self.h"
#include "str_util.h"

std::string SelfPath() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

// The runtime's argv follows other quoting rules than the program's own
// split; the raw line split our way shows what the program really passed.
std::vector<std::string> SelfArguments(int, char**) {
  std::vector<std::string> items = SplitCommandLine(GetCommandLineA());
  if (!items.empty()) items.erase(items.begin());
  return items;
}
