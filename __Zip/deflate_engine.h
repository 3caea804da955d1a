// The deflate engines behind the writer's pieces: zlib in every build and,
// where the build has it, Intel's ISA-L, several times faster at its
// levels 1..3. Each deflates one piece raw, primed with the 32 KiB before
// it as its dictionary, and ends it on a byte boundary (a sync flush) or,
// for the last piece, with the stream's end, so that the pieces written in
// order are one deflate stream whichever engine made each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One piece as an engine takes it: its `dictionary` bytes stand in memory
// right before `data`.
struct PieceBytes {
  const unsigned char* data = nullptr;
  size_t dictionary = 0;
  size_t length = 0;
  bool last = false;
};

// An engine: plain functions over a worker's state, which `open` makes
// once per addition and `close` frees.
struct DeflateEngine {
  const char* name;
  // The state for the engine's own `level`; nullptr when it cannot be made.
  void* (*open)(int level);
  void (*close)(void* state);
  // Deflates `piece` into `output` from its start, growing it where it is
  // too small; `length` is what it wrote.
  bool (*deflate)(void* state, const PieceBytes& piece, std::vector<unsigned char>& output,
                  size_t& length);
  // The CRC-32 of `length` bytes at `data`.
  uint32_t (*crc)(const unsigned char* data, size_t length);
};

// zlib's engine (deflate_zlib.cpp).
const DeflateEngine& ZlibEngine();
// ISA-L's engine where the build has it (deflate_isal.cpp), else nullptr
// (deflate_isal-none.cpp).
const DeflateEngine* IsalEngine();

// An engine and its own level.
struct EngineLevel {
  const DeflateEngine* engine = nullptr;
  int level = 6;
};
// The engine for the writer's `level` (1..9): ISA-L's level of the same
// number for 1..3 where the build has it, unless `zlib_only`; zlib's
// `level` otherwise.
EngineLevel ChooseDeflateEngine(int level, bool zlib_only);

// A worker's state of one engine, closed when it goes.
struct PieceDeflater {
  explicit PieceDeflater(const EngineLevel& choice)
      : engine(*choice.engine), state(engine.open(choice.level)) {}
  ~PieceDeflater() {
    if (state != nullptr) engine.close(state);
  }
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;
  const DeflateEngine& engine;
  void* state;
};
