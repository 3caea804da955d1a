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
// Returns the size in bytes of the file `file_name` (trimmed of spaces),
// opened for reading and shared with its readers and writers; 0 for an
// empty name, a missing file, a folder or a file that cannot be opened or
// measured.
uint64_t FileSizeOf(std::string file_name);
// Returns the names, without the folder, of the files in `folder` (a path
// ending in its separator); folders are left out. Empty when the folder
// cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);
