// ISA-L's engine: an isal_zstream per worker with the level's own buffer,
// reset for every piece.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <new>

#include "deflate_engine.h"

namespace {

// One worker's state. The stream points into level_buffer while it deflates, so the two are kept
// together and freed together.
struct IsalState {
  isal_zstream stream;
  std::vector<uint8_t> level_buffer;
  int level = 1;
};

// Level 3's size also serves as the default; OpenIsal has already bounded the level when it asks.
size_t LevelBufferSize(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

void* OpenIsal(int level) {
  if (level < 1 || level > ISAL_DEF_MAX_LEVEL) return nullptr;
  IsalState* state = new (std::nothrow) IsalState;
  if (state == nullptr) return nullptr;
  state->level = level;
  state->level_buffer.resize(LevelBufferSize(level));
  isal_deflate_init(&state->stream);
  return state;
}

void CloseIsal(void* state) { delete static_cast<IsalState*>(state); }

bool DeflateIsal(void* opaque, const PieceBytes& piece, std::vector<unsigned char>& output,
                 size_t& length) {
  IsalState& state = *static_cast<IsalState*>(opaque);
  isal_zstream& stream = state.stream;
  length = 0;
  // The reset drops the previous piece's state, so it comes before the settings and the dictionary
  // of this one.
  isal_deflate_reset(&stream);
  // Raw deflate with a 32 KiB window.
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.hist_bits = 0;
  stream.level = static_cast<uint32_t>(state.level);
  stream.level_buf = state.level_buffer.data();
  stream.level_buf_size = static_cast<uint32_t>(state.level_buffer.size());
  stream.end_of_stream = piece.last ? 1 : 0;
  stream.flush = SYNC_FLUSH;
  // The dictionary has to be set before the first isal_deflate call. A piece without one, such as
  // a file's first, skips this.
  if (piece.dictionary > 0 &&
      isal_deflate_set_dict(&stream, const_cast<uint8_t*>(piece.data - piece.dictionary),
                            static_cast<uint32_t>(piece.dictionary)) != COMP_OK) {
    return false;
  }
  stream.next_in = const_cast<uint8_t*>(piece.data);
  stream.avail_in = static_cast<uint32_t>(piece.length);
  int idle_calls = 0;
  for (;;) {
    // Keeps at least 1024 bytes free for each call: with 2000 bytes of buffer and 1200 written,
    // 800 are left, so it grows to 67536.
    if (output.size() - length < 1024) output.resize(output.size() + 65536);
    // Set anew on each round, because a resize may have moved the buffer.
    stream.next_out = output.data() + length;
    stream.avail_out = static_cast<uint32_t>(output.size() - length);
    const uint32_t in_before = stream.avail_in;
    if (isal_deflate(&stream) != COMP_OK) return false;
    const size_t wrote = output.size() - length - stream.avail_out;
    length += wrote;
    // The stream's end written, or all input in and the sync flush done.
    if (piece.last ? stream.internal_state.state == ZSTATE_END
                   : stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR) {
      return true;
    }
    // A deflater that takes nothing and gives nothing with room to spare
    // would never end.
    idle_calls = wrote == 0 && stream.avail_in == in_before ? idle_calls + 1 : 0;
    // The fifth idle call in a row gives up; a call that reads or writes anything sets the count
    // back to 0.
    if (idle_calls > 4) return false;
  }
}

uint32_t CrcIsal(const unsigned char* data, size_t length) {
  // Seeded with 0, this is the same CRC-32 as zlib's crc32, so crc32_combine can join the pieces'
  // values.
  return crc32_gzip_refl(0, data, length);
}

const DeflateEngine kIsal = {"isa-l", OpenIsal, CloseIsal, DeflateIsal, CrcIsal};

}  // namespace

const DeflateEngine* IsalEngine() { return &kIsal; }
