#include "zip_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "zip_deflate.h"
#include "zip_layout.h"

namespace {

// The most the end records and their comment take at an archive's end.
const uint64_t kEndSearch = 22 + 65535 + 20 + 56;
// A directory larger than this is not read into memory.
const uint64_t kMaxDirectory = uint64_t{64} << 20;
// From this size on the local header carries ZIP64 sizes: a file that
// deflates to more than it is still fits what the header promised.
const uint64_t kZip64From = 0xF0000000u;

// The archive as the addition found it and what it has written since.
struct Archive {
  OpenedFile file;
  bool made = false;            // this addition created it
  uint64_t old_size = 0;        // its size before
  std::string old_tail;         // its bytes from the directory on, before
  ZipDirectory directory;       // as it was
  std::string directory_bytes;  // the central directory, as it was
  bool touched = false;         // something was written into it
};

// Opens the archive and reads what the addition keeps of it.
bool OpenArchive(const DestFolder& folder, const std::string& name, const std::string& entry,
                 Archive& archive, std::string& reason) {
  std::string open_reason;
  if (OpenFileIn(folder, name, OpenFor::kUpdate, archive.file, open_reason)) {
    OpenedFileFacts facts;
    if (!FactsOfFile(archive.file, facts, reason)) return false;
    archive.old_size = facts.size;
    const uint64_t tail_length = std::min(facts.size, kEndSearch);
    std::string tail(static_cast<size_t>(tail_length), '\0');
    size_t got = 0;
    if (!ReadFileAt(archive.file, facts.size - tail_length, &tail[0], tail.size(), got, reason))
      return false;
    tail.resize(got);
    if (!ParseZipEnd(tail, facts.size, archive.directory, reason)) return false;
    if (archive.old_size - archive.directory.offset > kMaxDirectory) {
      reason = "central directory too large";
      return false;
    }
    archive.old_tail.resize(static_cast<size_t>(archive.old_size - archive.directory.offset));
    if (!ReadFileAt(archive.file, archive.directory.offset, &archive.old_tail[0],
                    archive.old_tail.size(), got, reason)) {
      return false;
    }
    if (got != archive.old_tail.size()) {
      reason = "not a ZIP archive";
      return false;
    }
    archive.directory_bytes =
        archive.old_tail.substr(0, static_cast<size_t>(archive.directory.size));
    return CheckZipDirectory(archive.directory_bytes, archive.directory, entry, reason);
  }
  // Only a name that nothing holds gets a new archive.
  if (NameTakenIn(folder, name)) {
    reason = open_reason;
    return false;
  }
  if (!OpenFileIn(folder, name, OpenFor::kCreateNew, archive.file, reason)) return false;
  archive.made = true;
  return true;
}

// Puts the archive back as it was: the old directory and end where they
// stood, the file cut to its old size; a new archive is removed.
void RestoreArchive(const DestFolder& folder, const std::string& name, Archive& archive) {
  if (archive.made) {
    archive.file = OpenedFile();
    RemoveFileIn(folder, name);
    return;
  }
  if (!archive.touched) return;
  std::string ignored;
  if (WriteFileAt(archive.file, archive.directory.offset, archive.old_tail.data(),
                  archive.old_tail.size(), ignored)) {
    TruncateFileTo(archive.file, archive.old_size, ignored);
    SyncFile(archive.file, ignored);
  }
}

}  // namespace

ZipResult AddFileToZip(const DestFolder& folder, const std::string& archive_name,
                       const std::string& file_name, const std::string& entry_name,
                       const ZipOptions& options, const ZipHooks& hooks) {
  ZipResult result;
  OpenedFile input;
  if (!OpenFileIn(folder, file_name, OpenFor::kRead, input, result.reason)) return result;
  ZipEntryFacts entry;
  entry.name = entry_name;
  entry.level = std::min(std::max(options.level, 1), 9);
  entry.force_zip64 = options.force_zip64;
  if (!FactsOfFile(input, entry.file, result.reason)) return result;
  entry.local_zip64 = options.force_zip64 || entry.file.size >= kZip64From;

  Archive archive;
  uint64_t read_at = 0, write_at = 0;
  DeflateStreams streams;
  streams.read = [&](char* buffer, size_t length, size_t& got, std::string& reason) {
    if (!ReadFileAt(input, read_at, buffer, length, got, reason)) return false;
    read_at += got;
    return true;
  };
  streams.before_first_write = [&](std::string& reason) {
    if (hooks.wait_turn && !hooks.wait_turn()) {
      reason = kZipStopped;
      return false;
    }
    if (!OpenArchive(folder, archive_name, entry_name, archive, reason)) return false;
    entry.offset = archive.directory.offset;
    const std::string header = ZipLocalHeader(entry);
    archive.touched = true;
    if (!WriteFileAt(archive.file, entry.offset, header.data(), header.size(), reason))
      return false;
    write_at = entry.offset + header.size();
    return true;
  };
  streams.write = [&](const char* data, size_t length, std::string& reason) {
    if (!WriteFileAt(archive.file, write_at, data, length, reason)) return false;
    write_at += length;
    return true;
  };
  DeflateTotals totals;
  bool ok = DeflatePieces(options, hooks, streams, totals, result.reason);
  if (ok) {
    entry.crc = totals.crc;
    entry.compressed = totals.written;
    entry.uncompressed = totals.read;
    entry.text = totals.text;
    if (!entry.local_zip64 &&
        (entry.compressed >= 0xFFFFFFFFu || entry.uncompressed >= 0xFFFFFFFFu)) {
      // The file grew past what its header can tell while it was read.
      result.reason = "File too large";
      ok = false;
    }
  }
  if (ok) {
    // The header again, now with the CRC and the sizes; then the old
    // directory, this entry's record and the end records.
    const std::string header = ZipLocalHeader(entry);
    ZipDirectory directory = archive.directory;
    std::string tail = archive.directory_bytes + ZipCentralRecord(entry);
    directory.entries += 1;
    directory.offset = write_at;
    directory.size = tail.size();
    tail += ZipEndRecords(directory, options.force_zip64);
    ok = WriteFileAt(archive.file, entry.offset, header.data(), header.size(), result.reason) &&
         WriteFileAt(archive.file, write_at, tail.data(), tail.size(), result.reason) &&
         TruncateFileTo(archive.file, write_at + tail.size(), result.reason) &&
         SyncFile(archive.file, result.reason);
  }
  if (!ok) {
    RestoreArchive(folder, archive_name, archive);
    return result;
  }
  result.ok = true;
  return result;
}
