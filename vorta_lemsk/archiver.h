// The archive step's two ways: the external archiver of
// "fullName_wzzip_exe", or the program's own ZIP writer, which adds a file
// on threads of its own while the step runner waits for it as for a tool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs.h"
#include "run_context.h"
#include "zip_writer.h"

// Reads [Run] Archiver, ArchiveLevel, ArchiveThreads and ArchiveEngine of
// the options file `config_path`: "builtin" (any case) chooses the
// program's own writer; a level outside 1..9 is the default 6; threads
// below 1 are one per core; "zlib" (any case) deflates with zlib at every
// level, anything else leaves the engine to the level.
ArchiverRec ReadArchiver(const std::string& config_path);

// The writer's addition of one file for a step.
struct BuiltinZip {
  bool on = false;
  std::string archive;  // the archive's path, as the report names it
  std::string file;     // the file's path, as the report names it
  ZipOptions options;
};

// What the step runner waits on while only writers run: each addition
// that ends, and each stop the runner asks for, counts and wakes it.
struct WriterSignal {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;  // under `mutex`
};

// Counts a change and wakes whoever waits on `signal`.
void PostWriterSignal(WriterSignal& signal);

// Waits up to `timeout_ms` for a change after `seen`, the count of the
// last wait, which it then updates.
void WaitWriterSignal(WriterSignal& signal, uint64_t& seen, int timeout_ms);

// One addition running on its own thread.
struct ZipJob {
  ZipJob() = default;
  ZipJob(const ZipJob&) = delete;
  ZipJob& operator=(const ZipJob&) = delete;
  // Asks a running addition to stop and waits for its end.
  ~ZipJob();
  std::thread thread;
  std::atomic<bool> stop{false};  // set by the step runner: the run must stop
  std::atomic<bool> done{false};
  bool started = false;
  ZipResult result;  // once `done`
};

// Starts adding `zip.file` to `zip.archive` in `folder` (each by its name
// within the folder; the entry is the file's bare name). With `before`,
// the file is compressed at once but written only once `before` is done,
// so that the archive's entries keep the order of their steps. The job's
// end is posted to `signal`, and a wait for `before` wakes at its posts.
void StartZipJob(const DestFolder& folder, const BuiltinZip& zip, WriterSignal& signal, ZipJob& job,
                 const ZipJob* before = nullptr);

// Undoes the program's own writer's additions that a kill or a power loss
// cut short in the earlier runs of `task` in `folder` (the task's runs of
// the record at `record_path` there whose archive has a journal), before
// this run touches anything. Returns a warning line for each archive put
// back, or that could not be put back (its journal then stays for the
// next start).
std::vector<std::string> PutBackCutShortArchives(const std::string& record_path,
                                                 const std::string& task,
                                                 const DestFolder& folder);
