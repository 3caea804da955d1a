// Small file-system operations of the program: the drive write probe,
// line appending and first free file names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs.h"

// Returns true when a new file can be created on the drive that `path`
// names (Windows: a probe file in the root of that drive, or of the share
// "\\server\share\" of a path that begins with two backslashes, or else
// in the folder part of `path`; POSIX: the file system of the nearest
// existing folder is not mounted read-only). False for an empty or blank path.
bool CanWriteToDrive(std::string path);

// Appends `line` and CR LF to `file_name` (AppendToFile: created when
// missing, a symbolic link at the name not followed on POSIX). Succeeds
// when the line was written.
FileResult AppendLine(const std::string& file_name, const std::string& line);
// AppendLine of the file `name` inside `folder` (AppendToFileIn).
FileResult AppendLineIn(const DestFolder& folder, const std::string& name, const std::string& line);

// `path` as a name inside `folder`: without the folder's path where it
// begins with it, else whole.
std::string NameWithin(const DestFolder& folder, const std::string& path);

// Tells whether something is at a name.
using NameTakenTest = std::function<bool(const std::string& name)>;
// Returns `name` when no file of that name exists, else the first free name
// with "-" and a counter (1..999998, padded with "0" to `width`) in front of
// the extension; `name` itself when every candidate exists. A folder counts as free.
std::string UniqueNamePadded(const std::string& name, uint8_t width);
// UniqueNamePadded where a candidate is free only when, for every item of
// `suffixes`, `taken` finds nothing at candidate + suffix ("" tests the
// candidate itself); by default that is FileExists. The names of a run
// take NameTaken, for which anything at a name takes it.
std::string UniqueNamePadded(const std::string& name, uint8_t width,
                             const std::vector<std::string>& suffixes,
                             const NameTakenTest& taken = FileExists);
// UniqueNamePadded without padding.
std::string UniqueName(const std::string& name);

// What a gate's answer (OpenDestFolder, CheckInputFile) reads as: "not
// found", "owned by another account", "writable by others"; "" for kOpened.
const char* FolderFaultText(FolderCheck check);
