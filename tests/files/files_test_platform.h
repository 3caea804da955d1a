// Platform services of the __Files tests (files_test-posix.cpp,
// files_test-win32.cpp), and the platform's own test cases beside them.
#pragma once

#include <cstdint>
#include <string>

// Returns true when the Windows build runs under Wine rather than Windows.
bool RunningUnderWine();

// Makes `path` a file of `size` bytes that takes (almost) no disk space;
// returns false when the file system cannot do that.
bool MakeSparseFile(const std::string& path, uint64_t size);

// How many units of ModifiedTime make a second.
extern const int64_t kTimeUnitsPerSecond;
// Returns the modification time of `path` in the platform's own units.
int64_t ModifiedTime(const std::string& path);
// Sets the modification time of `path`; returns false when it cannot.
bool SetModifiedTime(const std::string& path, int64_t time);

// Expects both settings writers to raise "Unable to write to " + `file`.
void ExpectWritesRefused(const std::string& file);
