// The archive step's two ways: the external archiver of
// "fullName_wzzip_exe", or the program's own ZIP writer, which adds a file
// on threads of its own while the step runner waits for it as for a tool.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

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
// so that the archive's entries keep the order of their steps.
void StartZipJob(const DestFolder& folder, const BuiltinZip& zip, ZipJob& job,
                 const ZipJob* before = nullptr);
