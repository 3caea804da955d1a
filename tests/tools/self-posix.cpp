#include <limits.h>
#include <unistd.h>

#include "self.h"

std::string SelfPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::vector<std::string> SelfArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
