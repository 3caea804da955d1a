#include <windows.h>

#include "self.h"

std::string SelfPath() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

// The C runtime's argv, parsed as gbak and the archiver parse theirs: the
// items the runner handed over must come back exactly.
std::vector<std::string> SelfArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
