#include "zip_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "deflate_engine.h"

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
  bool first = false;  // the file's first piece
  bool text = false;   // the first piece looks like text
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

// The entry's text bit, guessed from its first piece as the deflaters of
// ZIP archives guess it: text when no byte is a control character other
// than the ones text uses (BEL, BS, TAB, LF, VT, FF, CR, SUB, ESC) and one
// is a printable byte, a TAB, LF or CR.
bool LooksLikeText(const unsigned char* data, size_t length) {
  // Bits 0-6, 14-25 and 28-31: control characters that text has not.
  const uint32_t binary_only = 0xF3FFC07Fu;
  bool text = false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = data[i];
    if (byte < 32 && (binary_only >> byte & 1u) != 0) return false;
    if (byte >= 32 || byte == 9 || byte == 10 || byte == 13) text = true;
  }
  return text;
}

// Deflates `piece` with `deflater`, which was made for the level.
void DeflatePiece(PieceDeflater& deflater, Piece& piece) {
  PieceBytes bytes;
  bytes.data = piece.input.data() + piece.dictionary;
  bytes.dictionary = piece.dictionary;
  bytes.length = piece.length;
  bytes.last = piece.last;
  piece.failed = !deflater.engine.deflate(deflater.state, bytes, piece.output, piece.output_length);
  piece.text = piece.first && LooksLikeText(bytes.data, bytes.length);
  piece.crc = deflater.engine.crc(bytes.data, bytes.length);
}

void Worker(Pipeline& pipeline, EngineLevel choice) {
  PieceDeflater deflater(choice);
  const bool made = deflater.state != nullptr;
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
      DeflatePiece(deflater, *next);
    } else {
      next->failed = true;
    }
    hold.lock();
    next->state = PieceState::kDone;
    pipeline.piece_done.notify_all();
  }
}

}  // namespace

bool DeflatePieces(const ZipOptions& options, const ZipHooks& hooks, const DeflateStreams& streams,
                   DeflateTotals& totals, std::string& reason) {
  const int threads = ZipThreadCount(options.threads);
  const size_t chunk = std::max<size_t>(options.chunk_size, 1024);
  const EngineLevel engine = ChooseDeflateEngine(std::min(std::max(options.level, 1), 9),
                                                 options.engine == ZipEngine::kZlib);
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
      workers.emplace_back(Worker, std::ref(pipeline), engine);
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
      piece.first = next_read == 0;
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
