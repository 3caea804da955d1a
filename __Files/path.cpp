/*
 * Works on path strings alone, without asking the file system; FindLastOf finds the separators for
 * both cutting and joining.
 */
#include "path.h"

#include <algorithm>

PathParts SplitPath(const std::string& path, const char* separators, CharSet lead_bytes) {
  const std::string::size_type last = FindLastOf(path, separators, lead_bytes);
  if (last == std::string::npos) return PathParts{std::string(), path};
  // "a/b/" gives "a/b/" and an empty name.
  return PathParts{path.substr(0, last + 1), path.substr(last + 1)};
}

std::string WithFinalSeparator(const std::string& folder, CharSet lead_bytes) {
  std::string separators = kPathSeparators;
  separators.erase(std::remove(separators.begin(), separators.end(), ':'), separators.end());
  // For an empty folder size() - 1 wraps to npos, FindLastOf's result for no match, so emptiness
  // is tested first.
  if (!folder.empty() && FindLastOf(folder, separators.c_str(), lead_bytes) == folder.size() - 1) {
    return folder;
  }
  return folder + kPathDelimiter;
}

std::string NameForTool(const std::string& name) {
  if (name.empty() || name[0] != '-') return name;
  // "-x" still names the same file, relative to the current folder.
  return std::string(".") + kPathDelimiter + name;
}
