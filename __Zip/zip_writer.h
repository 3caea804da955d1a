// The program's own ZIP writer: adds one file to an archive as a deflated
// entry, compressing it in chunks on several threads. The archive is
// written in place: the new entry goes where the central directory stood,
// and a new directory follows it once the entry is whole. A failed or
// stopped addition puts the old directory back, so the archive is as it
// was; a new archive that it made is removed again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fs.h"

struct ZipOptions {
  int level = 6;    // deflate level, 1..9
  int threads = 0;  // compressing threads; 0: one per core
  // ZIP64 records for the entry and the archive's end whatever the sizes:
  // the tests' way to check them on small files.
  bool force_zip64 = false;
  size_t chunk_size = size_t{1} << 20;  // bytes deflated as one piece
};

// The hooks of an addition. Each may be empty.
struct ZipHooks {
  // Asked between pieces: true stops the addition ("stopped").
  std::function<bool()> stop;
  // Called once, before the archive is first opened: it may wait (for an
  // earlier addition to the same archive) while the first pieces of this
  // file are compressed; false stops the addition.
  std::function<bool()> wait_turn;
  // The bytes of the file read so far.
  std::function<void(uint64_t)> progress;
};

struct ZipResult {
  bool ok = false;
  std::string reason;  // why it failed, in the system's words where it has them
};

// The reason a stopped addition gives.
extern const char* const kZipStopped;

// Adds the file `file` as the entry `entry` to the archive `archive`, both
// bare names inside `folder` (or paths with a default folder). Creates the
// archive when nothing of its name exists. Refuses an archive whose layout
// it cannot continue (one with data before its first entry or parts on
// several disks) and an entry name the archive holds already.
ZipResult AddFileToZip(const DestFolder& folder, const std::string& archive,
                       const std::string& file, const std::string& entry, const ZipOptions& options,
                       const ZipHooks& hooks);

// How many threads compress with `requested` threads asked for (0: the
// machine's cores), at least 1 and at most 16.
int ZipThreadCount(int requested);
