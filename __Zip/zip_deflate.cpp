#include "zip_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const size_t kWindow = 32768;

enum class PieceState { kFree, kReady, kWorking, kDone };

struct Piece {
  std::vector<unsigned char> input;  // the dictionary, then the piece
  size_t dictionary = 0;
  size_t length = 0;
  std::vector<unsigned char> output;
  size_t output_length = 0;
  bool last = false;
  bool failed = false;
  bool text = false;
  uint32_t crc = 0;
  PieceState state = PieceState::kFree;
};

struct Pipeline {
  std::mutex lock;
  std::condition_variable work_ready;  // a piece to deflate, or the end
  std::condition_variable piece_done;
  std::vector<Piece> pieces;
  bool closing = false;
};

// Deflates `piece` with `stream`, which was made for the level.
void DeflatePiece(z_stream& stream, Piece& piece) {
  piece.failed = deflateReset(&stream) != Z_OK;
  if (!piece.failed && piece.dictionary > 0) {
    piece.failed = deflateSetDictionary(&stream, piece.input.data(),
                                        static_cast<uInt>(piece.dictionary)) != Z_OK;
  }
  piece.output_length = 0;
  stream.next_in = piece.input.data() + piece.dictionary;
  stream.avail_in = static_cast<uInt>(piece.length);
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  while (!piece.failed) {
    if (piece.output.size() - piece.output_length < 64) {
      piece.output.resize(piece.output.size() + 65536);
    }
    stream.next_out = piece.output.data() + piece.output_length;
    stream.avail_out = static_cast<uInt>(piece.output.size() - piece.output_length);
    const int result = deflate(&stream, flush);
    piece.output_length = piece.output.size() - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) piece.failed = true;
    // A sync flush is complete once all is in and room is left over.
    if (!piece.last && stream.avail_in == 0 && stream.avail_out > 0) break;
  }
  piece.text = stream.data_type == Z_TEXT;
  piece.crc = static_cast<uint32_t>(
      crc32(0L, piece.input.data() + piece.dictionary, static_cast<uInt>(piece.length)));
}

void Worker(Pipeline& pipeline, int level) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // Raw deflate, a 32 KiB window, zlib's usual memory.
  const bool made = deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  std::unique_lock<std::mutex> hold(pipeline.lock);
  for (;;) {
    Piece* next = nullptr;
    pipeline.work_ready.wait(hold, [&] {
      if (pipeline.closing) return true;
      for (Piece& piece : pipeline.pieces) {
        if (piece.state == PieceState::kReady) {
          next = &piece;
          return true;
        }
      }
      return false;
    });
    if (next == nullptr) break;
    next->state = PieceState::kWorking;
    hold.unlock();
    if (made) {
      DeflatePiece(stream, *next);
    } else {
      next->failed = true;
    }
    hold.lock();
    next->state = PieceState::kDone;
    pipeline.piece_done.notify_all();
  }
  if (made) deflateEnd(&stream);
}

}  // namespace

bool DeflatePieces(const ZipOptions& options, const ZipHooks& hooks, const DeflateStreams& streams,
                   DeflateTotals& totals, std::string& reason) {
  const int threads = ZipThreadCount(options.threads);
  const size_t chunk = std::max<size_t>(options.chunk_size, 1024);
  const int level = std::min(std::max(options.level, 1), 9);
  Pipeline pipeline;
  pipeline.pieces.resize(static_cast<size_t>(threads) + 2);
  for (Piece& piece : pipeline.pieces) {
    piece.input.resize(kWindow + chunk);
    piece.output.resize(deflateBound(nullptr, static_cast<uLong>(chunk)) + 64);
  }
  std::vector<std::thread> workers;
  // A thread the system cannot give fails the addition with its reason;
  // those started end as at any other failure.
  std::string no_thread;
  for (int i = 0; i < threads && no_thread.empty(); ++i) {
    try {
      if (i == options.unstartable_thread) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      workers.emplace_back(Worker, std::ref(pipeline), level);
    } catch (const std::system_error& error) {
      no_thread = std::string(kZipNoThread) + " (" + error.code().message() + ")";
    }
  }
  const size_t count = pipeline.pieces.size();

  totals = DeflateTotals();
  uint64_t next_read = 0, next_write = 0;
  bool read_all = false, written_all = false, ok = no_thread.empty(), first_write = true;
  if (!ok) reason = no_thread;
  while (ok && !written_all) {
    if (hooks.stop && hooks.stop()) {
      reason = kZipStopped;
      ok = false;
      break;
    }
    // Fill the free pieces in their turn.
    while (!read_all) {
      Piece& piece = pipeline.pieces[next_read % count];
      {
        std::lock_guard<std::mutex> hold(pipeline.lock);
        if (piece.state != PieceState::kFree) break;
      }
      piece.dictionary = 0;
      if (next_read > 0) {
        // The previous piece's buffer holds its dictionary and its data
        // side by side: the last 32 KiB of the two are this one's.
        const Piece& before = pipeline.pieces[(next_read - 1) % count];
        const size_t held = before.dictionary + before.length;
        piece.dictionary = std::min(kWindow, held);
        std::memcpy(piece.input.data(), before.input.data() + held - piece.dictionary,
                    piece.dictionary);
      }
      size_t got = 0;
      if (!streams.read(reinterpret_cast<char*>(piece.input.data() + piece.dictionary), chunk, got,
                        reason)) {
        ok = false;
        break;
      }
      piece.length = got;
      piece.last = got < chunk;
      read_all = piece.last;
      totals.read += got;
      ++next_read;
      std::lock_guard<std::mutex> hold(pipeline.lock);
      piece.state = PieceState::kReady;
      pipeline.work_ready.notify_one();
    }
    if (!ok) break;
    // Write the next piece once it is deflated.
    Piece& piece = pipeline.pieces[next_write % count];
    {
      std::unique_lock<std::mutex> hold(pipeline.lock);
      if (piece.state != PieceState::kDone) {
        pipeline.piece_done.wait_for(hold, std::chrono::milliseconds(100));
        continue;
      }
    }
    if (piece.failed) {
      reason = "compression failed";
      ok = false;
      break;
    }
    if (first_write) {
      first_write = false;
      if (streams.before_first_write && !streams.before_first_write(reason)) {
        ok = false;
        break;
      }
    }
    if (!streams.write(reinterpret_cast<const char*>(piece.output.data()), piece.output_length,
                       reason)) {
      ok = false;
      break;
    }
    if (next_write == 0) totals.text = piece.text;
    totals.crc = static_cast<uint32_t>(
        next_write == 0 ? piece.crc
                        : crc32_combine(totals.crc, piece.crc, static_cast<z_off_t>(piece.length)));
    totals.written += piece.output_length;
    written_all = piece.last;
    ++next_write;
    if (hooks.progress) hooks.progress(totals.read);
    std::lock_guard<std::mutex> hold(pipeline.lock);
    piece.state = PieceState::kFree;
  }
  {
    std::lock_guard<std::mutex> hold(pipeline.lock);
    pipeline.closing = true;
    pipeline.work_ready.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
  return ok;
}
