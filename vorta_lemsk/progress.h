// The status line of a running step on a terminal: how much of its file
// is written, how fast it grows and how long the step has run. Transient
// console output only; it never reaches the report or the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One file as the status line shows it.
struct ProgressFile {
  std::string label;  // shown only when more than one file is shown
  uint64_t bytes = 0;
  uint64_t bytes_per_second = 0;
};

// A size in human units of 1024: "512 B", "1.24 GB", "12.4 MB", "124 KB".
std::string HumanBytes(uint64_t bytes);
// A growth rate: "0 B/s", "3.5 MB/s", "85 MB/s".
std::string HumanRate(uint64_t bytes_per_second);
// An elapsed time as mm:ss, or h:mm:ss from one hour on.
std::string ElapsedText(int64_t seconds);
// The status line: "      ... 1.24 GB written, 85 MB/s, 00:14" for one
// file; "      ... archive 1.24 GB, 85 MB/s; restore 980 MB, 60 MB/s, 00:14"
// for more.
std::string ProgressText(const std::vector<ProgressFile>& files, int64_t elapsed_seconds);

// A file that a step writes, and its label.
struct ProgressTarget {
  std::string label;
  std::string path;
  // The tool may write a working copy beside `path` and put it in its place
  // at the end, as archivers do; then a file that appears in the folder
  // meanwhile counts as what is written.
  bool aside = false;
};

// What the status line of running steps watches: their files and clock.
struct ProgressWatch {
  struct Watched {
    ProgressTarget target;
    std::string folder;               // with `aside`: the folder of the path
    std::vector<std::string> before;  // and the files it held, sorted
    uint64_t bytes = 0;               // at the last refresh
  };
  std::vector<Watched> watched;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point refreshed;
};

// Starts the clock of steps that write `targets`.
void StartProgress(ProgressWatch& watch, const std::vector<ProgressTarget>& targets);
// The hook for the waits: on a terminal, about once a second, shows the
// status line of the steps. Cheap to call more often.
void UpdateProgress(ProgressWatch& watch);
// Adds `target` to what the status line shows, for a step that starts
// after the others; a file already watched is not added again.
void WatchProgressOf(ProgressWatch& watch, const ProgressTarget& target);
// Drops the file at `path` from the status line, whose step has ended, and
// erases the line until the next update.
void StopProgressOf(ProgressWatch& watch, const std::string& path);
// Erases the status line; the steps have ended.
void EndProgress(ProgressWatch& watch);
