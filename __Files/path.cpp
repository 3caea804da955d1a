#include "path.h"

PathParts SplitPath(const std::string& path, const char* separators) {
  const std::string::size_type last = path.find_last_of(separators);
  if (last == std::string::npos) return PathParts{std::string(), path};
  return PathParts{path.substr(0, last + 1), path.substr(last + 1)};
}
