/*
 * Reads a ZIP archive in two steps: first its directory, then the data of one entry at a time.
 * ListZipEntries must come first, because its closing check sets where each entry's data begins,
 * and ReadZipEntry reads from there. Data moves in pieces through fixed buffers, so memory use
 * does not grow with the entry. Size and CRC-32 are kept up as the bytes come out and settled
 * after the last one, so a sink may already hold bytes of an entry that then fails.
 */
#include "zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// As far from the end as the end records can begin: the end record with
// the longest comment, the ZIP64 locator and the ZIP64 end record.
const uint64_t kEndSearch = 22 + 65535 + 20 + 56;
// A directory larger than this is no archive of a run's few files.
const uint64_t kMaxDirectory = 64ull << 20;
// Bounds both buffers, and keeps each length within the uInt that zlib counts in.
const size_t kPiece = 1 << 20;

// Owns an inflate stream.
struct Inflater {
  z_stream stream{};
  // Set only once inflateInit2 has succeeded, so that inflateEnd never runs on a stream that was
  // not set up.
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

}  // namespace

bool ListZipEntries(const OpenedFile& archive, std::vector<ZipCentralEntry>& entries,
                    std::string& reason) {
  OpenedFileFacts facts;
  if (!FactsOfFile(archive, facts, reason)) return false;
  // An archive shorter than the search range is read whole: one of 100 bytes gives a tail of 100,
  // read from offset 0.
  const uint64_t tail_length = std::min(facts.size, kEndSearch);
  std::string tail(static_cast<size_t>(tail_length), '\0');
  size_t got = 0;
  if (!ReadFileAt(archive, facts.size - tail_length, &tail[0], tail.size(), got, reason)) {
    return false;
  }
  tail.resize(got);
  ZipDirectory directory;
  if (!ParseZipEnd(tail, facts.size, directory, reason)) return false;
  // The size comes from the archive itself, so it is bounded before memory is taken for it.
  if (directory.size > kMaxDirectory) {
    reason = std::string(kZipRefused) + " (a directory above 64 MiB)";
    return false;
  }
  std::string bytes(static_cast<size_t>(directory.size), '\0');
  if (!bytes.empty() &&
      !ReadFileAt(archive, directory.offset, &bytes[0], bytes.size(), got, reason)) {
    return false;
  }
  if (got != bytes.size()) {
    reason = std::string(kZipRefused) + " (the directory is cut short)";
    return false;
  }
  // A short read still returns true with `out` cut to what came, as ZipReadAt asks; the caller has
  // to compare lengths.
  const ZipReadAt read_at = [&archive](uint64_t at, size_t length, std::string& out,
                                       std::string& why) {
    out.assign(length, '\0');
    size_t read = 0;
    if (length != 0 && !ReadFileAt(archive, at, &out[0], length, read, why)) return false;
    out.resize(read);
    return true;
  };
  // No entry is looked for: the name of none is "\n".
  return CheckZipDirectory(bytes, directory, "\n", read_at, reason, &entries);
}

bool ReadZipEntry(const OpenedFile& archive, const ZipCentralEntry& entry,
                  const ZipEntrySink& sink, std::string& reason) {
  const std::string lead = entry.name + " - ";
  if (entry.method != 0 && entry.method != 8) {
    reason = lead + "method " + std::to_string(entry.method) + " not supported";
    return false;
  }
  if ((entry.flags & 1) != 0) {
    reason = lead + "encrypted";
    return false;
  }
  if (entry.method == 0 && entry.compressed != entry.uncompressed) {
    reason = lead + "stored with two sizes";
    return false;
  }
  std::unique_ptr<char[]> in(new char[kPiece]);
  std::unique_ptr<char[]> out(new char[kPiece]);
  Inflater inflater;
  if (entry.method == 8) {
    // Negative window bits select raw deflate: entries in a ZIP carry no zlib header or trailer.
    if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) {
      reason = lead + "inflate cannot start";
      return false;
    }
    inflater.open = true;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t produced = 0;
  uint64_t read = 0;
  // An empty stored entry never enters the read loop, so it counts as ended from the start.
  bool ended = entry.method == 0 && entry.compressed == 0;
  const auto take = [&](const char* data, size_t length) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
    produced += length;
    // Tested before the sink is called, so a sink never gets more bytes than the entry records,
    // however far the data would inflate.
    if (produced > entry.uncompressed) {
      reason = lead + "more bytes than recorded";
      return false;
    }
    return !sink || sink(data, length, reason);
  };
  while (read < entry.compressed) {
    // 2.5 MiB of compressed data is read as 1 MiB, 1 MiB and 0.5 MiB.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kPiece, entry.compressed - read));
    size_t got = 0;
    if (!ReadFileAt(archive, entry.data + read, in.get(), want, got, reason)) return false;
    if (got != want) {
      reason = lead + "cut short";
      return false;
    }
    read += got;
    if (entry.method == 0) {
      if (!take(in.get(), got)) return false;
      ended = read == entry.compressed;
      continue;
    }
    if (ended) {
      reason = lead + "data after the end of its deflate stream";
      return false;
    }
    z_stream& stream = inflater.stream;
    stream.next_in = reinterpret_cast<Bytef*>(in.get());
    stream.avail_in = static_cast<uInt>(got);
    // One piece of input can fill the output buffer many times over, so inflate runs until the
    // input is used up or the stream ends.
    while (stream.avail_in > 0 && !ended) {
      stream.next_out = reinterpret_cast<Bytef*>(out.get());
      stream.avail_out = static_cast<uInt>(kPiece);
      const int status = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible, so it is not taken for damage.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        reason = lead + "deflate data damaged" +
                 (stream.msg != nullptr ? " (" + std::string(stream.msg) + ")" : "");
        return false;
      }
      const size_t made = kPiece - stream.avail_out;
      if (made > 0 && !take(out.get(), made)) return false;
      ended = status == Z_STREAM_END;
      if (status == Z_BUF_ERROR && made == 0) break;
    }
    // The stream has to end exactly at the last compressed byte, neither inside this piece nor
    // with further pieces to come.
    if (ended && (stream.avail_in > 0 || read < entry.compressed)) {
      reason = lead + "data after the end of its deflate stream";
      return false;
    }
  }
  if (entry.method == 8 && !ended) {
    // The stream may still hold output once all input is in.
    z_stream& stream = inflater.stream;
    // Z_FINISH without input drains what zlib still holds; a round that yields nothing before the
    // stream's end leaves `ended` false, which is reported as cut short.
    for (;;) {
      stream.next_in = nullptr;
      stream.avail_in = 0;
      stream.next_out = reinterpret_cast<Bytef*>(out.get());
      stream.avail_out = static_cast<uInt>(kPiece);
      const int status = inflate(&stream, Z_FINISH);
      const size_t made = kPiece - stream.avail_out;
      if (made > 0 && !take(out.get(), made)) return false;
      if (status == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (made == 0) break;
    }
  }
  if (!ended) {
    reason = lead + "deflate data cut short";
    return false;
  }
  // Only too few bytes can get here, since `take` has already refused too many.
  if (produced != entry.uncompressed) {
    reason = lead + std::to_string(produced) + " bytes, recorded " +
             std::to_string(entry.uncompressed);
    return false;
  }
  if (static_cast<uint32_t>(crc) != entry.crc) {
    reason = lead + "CRC-32 differs";
    return false;
  }
  return true;
}
