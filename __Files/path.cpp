#include "path.h"

PathParts SplitPath(const std::string& path, const char* separators, CharSet lead_bytes) {
  const std::string::size_type last = FindLastOf(path, separators, lead_bytes);
  if (last == std::string::npos) return PathParts{std::string(), path};
  return PathParts{path.substr(0, last + 1), path.substr(last + 1)};
}
