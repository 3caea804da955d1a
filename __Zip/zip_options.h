// What an addition to a ZIP archive is asked to do and may be asked
// between its pieces, which the writer and the deflate both read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Which deflate engine an addition uses.
enum class ZipEngine {
  kByLevel,  // ISA-L at levels 1..3 where the build has it, zlib above
  kZlib,     // zlib at every level
};

struct ZipOptions {
  int level = 6;    // deflate level, 1..9
  int threads = 0;  // compressing threads; 0: one per core
  ZipEngine engine = ZipEngine::kByLevel;
  // ZIP64 records for the entry and the archive's end whatever the sizes:
  // the tests' way to check them on small files.
  bool force_zip64 = false;
  size_t chunk_size = size_t{1} << 20;  // bytes deflated as one piece
  // The tests' seam: the compressing thread of this number (from 0) cannot
  // be started, as when the system has no thread left to give; -1: none.
  int unstartable_thread = -1;
};

// The reason an addition gives when a thread of its own cannot be
// started, followed by the system's words in parentheses.
extern const char* const kZipNoThread;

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

// The reason a stopped addition gives.
extern const char* const kZipStopped;

// How many threads compress with `requested` threads asked for (0: the
// machine's cores), at least 1 and at most 16.
int ZipThreadCount(int requested);
