// zlib's engine: a z_stream per worker, reset for every piece.
#include <zlib.h>

#include <cstring>
#include <new>

#include "deflate_engine.h"

namespace {

void* OpenZlib(int level) {
  z_stream* stream = new (std::nothrow) z_stream;
  if (stream == nullptr) return nullptr;
  // Zeroed fields leave zalloc and zfree null, which makes zlib use its own default allocators.
  std::memset(stream, 0, sizeof *stream);
  // Raw deflate, a 32 KiB window, zlib's usual memory.
  if (deflateInit2(stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete stream;
    return nullptr;
  }
  return stream;
}

void CloseZlib(void* state) {
  z_stream* stream = static_cast<z_stream*>(state);
  // deflateEnd frees what zlib allocated inside the stream, so it has to run before the struct
  // itself goes.
  deflateEnd(stream);
  delete stream;
}

bool DeflateZlib(void* state, const PieceBytes& piece, std::vector<unsigned char>& output,
                 size_t& length) {
  z_stream& stream = *static_cast<z_stream*>(state);
  length = 0;
  // The reset keeps the level and the allocated memory but forgets the previous piece, so the
  // dictionary must be given again after it.
  if (deflateReset(&stream) != Z_OK) return false;
  if (piece.dictionary > 0 && deflateSetDictionary(&stream, piece.data - piece.dictionary,
                                                   static_cast<uInt>(piece.dictionary)) != Z_OK) {
    return false;
  }
  stream.next_in = const_cast<Bytef*>(piece.data);
  stream.avail_in = static_cast<uInt>(piece.length);
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // With 100 bytes of buffer and 50 written, 50 are free, fewer than 64, so the buffer grows to
    // 65636.
    if (output.size() - length < 64) output.resize(output.size() + 65536);
    stream.next_out = output.data() + length;
    stream.avail_out = static_cast<uInt>(output.size() - length);
    const int result = deflate(&stream, flush);
    // avail_out counts from the last byte written to the buffer's end, so this is the total so far
    // and not this call's share.
    length = output.size() - stream.avail_out;
    if (result == Z_STREAM_END) return true;
    // Z_BUF_ERROR only says that no progress was possible, so it is not a failure here. A last
    // piece leaves the loop with success only through Z_STREAM_END.
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    // A sync flush is complete once all is in and room is left over.
    if (!piece.last && stream.avail_in == 0 && stream.avail_out > 0) return true;
  }
}

uint32_t CrcZlib(const unsigned char* data, size_t length) {
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
}

const DeflateEngine kZlib = {"zlib", OpenZlib, CloseZlib, DeflateZlib, CrcZlib};

}  // namespace

const DeflateEngine& ZlibEngine() { return kZlib; }
