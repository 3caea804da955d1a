// File-system primitives, one implementation per platform (fs-win32.cpp,
// fs-posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The characters that end a path's folder part: "\\:" on Windows, "/:" on POSIX.
extern const char* const kPathSeparators;
// The separator that ends a folder path the program forms: '\\' or '/'.
extern const char kPathDelimiter;

// Returns true when `name` is an existing file; a folder does not count.
bool FileExists(const std::string& name);
// Deletes the file `name`; returns true on success.
bool RemoveFile(const std::string& name);
// Opens `name` for reading, sharing it with readers and writers, and
// stores its length; returns false when it cannot be opened or measured.
bool FileLength(const std::string& name, uint64_t& length);
// The names of the files in `folder` (a folder path ending in its
// separator, or "" for the current one), folders left out, in no order;
// none when the folder cannot be read.
std::vector<std::string> FileNamesIn(const std::string& folder);
