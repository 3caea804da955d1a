#include "zip_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "zip_deflate.h"
#include "zip_journal.h"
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
  ZipJournal journal;           // made, old size, the directory's offset, the bytes from there on
  ZipDirectory directory;       // as it was
  std::string directory_bytes;  // the central directory, as it was
  bool journaled = false;       // its journal is on the disk: the archive may be touched
};

// Opens the archive and reads what the addition keeps of it; an archive
// that is not there is only noted as one to make.
bool OpenArchive(const DestFolder& folder, const std::string& name, const std::string& entry,
                 Archive& archive, std::string& reason) {
  std::string open_reason;
  if (OpenFileIn(folder, name, OpenFor::kUpdate, archive.file, open_reason)) {
    OpenedFileFacts facts;
    if (!FactsOfFile(archive.file, facts, reason)) return false;
    archive.journal.old_size = facts.size;
    const uint64_t tail_length = std::min(facts.size, kEndSearch);
    std::string tail(static_cast<size_t>(tail_length), '\0');
    size_t got = 0;
    if (!ReadFileAt(archive.file, facts.size - tail_length, &tail[0], tail.size(), got, reason))
      return false;
    tail.resize(got);
    if (!ParseZipEnd(tail, facts.size, archive.directory, reason)) return false;
    if (facts.size - archive.directory.offset > kMaxDirectory) {
      reason = std::string(kZipRefused) + " (a directory above 64 MiB)";
      return false;
    }
    archive.journal.offset = archive.directory.offset;
    std::string& old_tail = archive.journal.old_tail;
    old_tail.resize(static_cast<size_t>(facts.size - archive.directory.offset));
    if (!ReadFileAt(archive.file, archive.directory.offset, &old_tail[0], old_tail.size(), got,
                    reason)) {
      return false;
    }
    if (got != old_tail.size()) {
      reason = std::string(kZipRefused) + " (the archive changed while it was read)";
      return false;
    }
    archive.directory_bytes = old_tail.substr(0, static_cast<size_t>(archive.directory.size));
    const ZipReadAt read_at = [&archive](uint64_t at, size_t length, std::string& bytes,
                                         std::string& why) {
      bytes.assign(length, '\0');
      size_t read = 0;
      if (!ReadFileAt(archive.file, at, &bytes[0], length, read, why)) return false;
      bytes.resize(read);
      return true;
    };
    return CheckZipDirectory(archive.directory_bytes, archive.directory, entry, read_at, reason);
  }
  // Only a name that nothing holds gets a new archive.
  if (NameTakenIn(folder, name)) {
    reason = open_reason;
    return false;
  }
  archive.journal.made = true;
  return true;
}

// Writes the journal, then makes a new archive: from here on the archive
// may be touched, and a kill is undone at the next start.
bool BeginChange(const DestFolder& folder, const std::string& name, Archive& archive,
                 std::string& reason) {
  if (!WriteZipJournal(folder, name, archive.journal, reason)) return false;
  archive.journaled = true;
  return !archive.journal.made ||
         OpenFileIn(folder, name, OpenFor::kCreateNew, archive.file, reason);
}

// Puts the archive back as it was after a failure or a stop, and removes
// its journal; what of that fails is added to `reason`. The journal stays
// when the archive could not be put back, so that the next start does it.
void RestoreArchive(const DestFolder& folder, const std::string& name, Archive& archive,
                    std::string& reason) {
  if (!archive.journaled) return;
  archive.file = OpenedFile();
  std::string failure;
  if (!PutBackArchive(folder, name, archive.journal, failure)) {
    reason += "; not put back: " + failure;
    return;
  }
  if (!DropZipJournal(folder, name, failure)) {
    reason += "; journal not removed: " + failure;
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
  // A name beyond ASCII is stored in UTF-8 and says so, so that every
  // reader shows it as the file system does.
  entry.name = entry_name;
  entry.utf8 = std::any_of(entry_name.begin(), entry_name.end(),
                           [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
  if (entry.utf8 && !FileNameInUtf8(entry_name, entry.name)) {
    result.reason = "the name " + entry_name + " cannot be converted to UTF-8";
    return result;
  }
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
    if (!OpenArchive(folder, archive_name, entry.name, archive, reason) ||
        !BeginChange(folder, archive_name, archive, reason)) {
      return false;
    }
    entry.offset = archive.directory.offset;
    const std::string header = ZipLocalHeader(entry);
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
         SyncFile(archive.file, result.reason) &&
         DropZipJournal(folder, archive_name, result.reason);
  }
  if (!ok) {
    RestoreArchive(folder, archive_name, archive, result.reason);
    return result;
  }
  result.ok = true;
  return result;
}
