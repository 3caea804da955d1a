// What the ZIP writer's test files share: sample files and the archives
// made of them, for the readers of each platform's tests.
#pragma once

#include <string>
#include <vector>

#include "fs.h"
#include "test_support.h"
#include "zip_writer.h"

// The folder `dir` as the writer takes it: its path, no handle.
DestFolder FolderOf(const TempDir& dir);
DestFolder FolderAt(const std::string& path);

// Writes the sample files into `folder` (a path ending in its separator)
// and returns their names: an empty file, a log's text, text mixed with
// noise whose repeats cross the pieces, and noise that does not deflate.
std::vector<std::string> WriteSampleFiles(const std::string& folder);

// One way of writing an archive of the samples, and its archive's name.
struct SampleCase {
  std::string archive;
  ZipOptions options;
};
// Levels 1, 6 and 9, one to three threads, pieces from 1 KiB so that the
// samples cross many of them, and ZIP64 records forced.
std::vector<SampleCase> SampleCases();
// Adds each sample file to the case's archive in `folder`; returns the
// first failure's reason, "" when all succeeded.
std::string WriteSampleArchive(const std::string& folder, const SampleCase& sample,
                               const std::vector<std::string>& files);

// Reads every entry of `archive` in `folder` with the program's own reader
// and returns "NAME=BYTES" lines, one an entry, or the first reason it
// refused.
std::string ReadWithOwnReader(const std::string& folder, const std::string& archive);
