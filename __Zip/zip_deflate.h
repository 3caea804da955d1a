// One file deflated in pieces on several threads into one deflate stream:
// each piece is primed with the 32 KiB before it as its dictionary and
// ends on a byte boundary (a sync flush), the last one ends the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zip_options.h"

struct DeflateStreams {
  // Reads up to `length` bytes into `buffer`; `got` less than `length`
  // only at the end.
  std::function<bool(char* buffer, size_t length, size_t& got, std::string& reason)> read;
  // Called once, before the first `write`.
  std::function<bool(std::string& reason)> before_first_write;
  // Takes the next compressed bytes.
  std::function<bool(const char* data, size_t length, std::string& reason)> write;
};

struct DeflateTotals {
  uint32_t crc = 0;  // CRC-32 of what was read
  uint64_t read = 0;
  uint64_t written = 0;
  bool text = false;  // the first piece looks like text
};

// Deflates with `options` (the level's engine, deflate_engine.h); the
// text bit is guessed from the first piece's bytes. `hooks.stop` and `hooks.progress` are asked
// between pieces. Memory: threads + 2 pieces' buffers, reused.
bool DeflatePieces(const ZipOptions& options, const ZipHooks& hooks, const DeflateStreams& streams,
                   DeflateTotals& totals, std::string& reason);
