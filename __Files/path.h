// Splitting a path into its folder and its name: the one place where the
// program cuts a path, whatever separators the caller's kind of path has.
#pragma once

#include <string>

#include "code_page.h"
#include "fs.h"

// A path cut after its last separator.
struct PathParts {
  std::string folder;  // up to and including the last separator; empty when there is none
  std::string name;    // what follows it
};

// Returns `path` cut after the last of its characters that is one of
// `separators`: kPathSeparators for the program's own paths, "/" for the
// POSIX file system's, "\\:/" for a database location that may name a
// folder on another system. A double-byte character of `lead_bytes` (by
// default the active code page's) is no separator, whatever its second byte.
PathParts SplitPath(const std::string& path, const char* separators = kPathSeparators,
                    CharSet lead_bytes = ActiveLeadBytes());

// Returns `folder` ready for a name to follow: as it is when it ends in a
// separator of kPathSeparators other than a drive's colon ("C:/Backup/"
// keeps its slash), else with kPathDelimiter added ("D:" becomes "D:\\").
std::string WithFinalSeparator(const std::string& folder, CharSet lead_bytes = ActiveLeadBytes());

// Returns `name` as a tool is given it, so that no tool reads it as an
// option: one that starts with "-" gets "./" (Windows ".\") in front; any
// other (a full path, a bare name, a database location with a server) is
// as it is.
std::string NameForTool(const std::string& name);
