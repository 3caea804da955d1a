/*
 * Turns a ZipJournal into checksummed bytes and back, and carries out the file steps around it.
 * WriteZipJournal has to succeed before the archive is changed, and DropZipJournal ends the
 * journal's life. After an interruption ReplayZipJournal reads what was left, has ParseZipJournal
 * judge it, lets PutBackArchive restore the archive and drops the journal last. The functions
 * share no state in memory: what links them is the journal's name, derived from the archive's.
 */
#include "zip_journal.h"

#include <zlib.h>

#include <cstdint>
#include <string>

namespace {

// "VLZJ", the version, then the fields; a CRC-32 of all before it closes it.
const char kMagic[] = {'V', 'L', 'Z', 'J', '\x01', '\0', '\0', '\0'};
// 33 bytes: the magic at 0, `made` at 8, the old size at 9, the offset at 17 and the tail's length
// at 25. The tail follows at 33.
const size_t kHeaderLength = sizeof kMagic + 1 + 8 + 8 + 8;
// The largest journal read back: a central directory the writer takes and
// the end records after it.
const uint64_t kMaxJournal = (uint64_t{64} << 20) + 65536 + 1024;

// Lowest byte first, whatever the machine's own byte order; Get64 reads it back from the highest
// byte down.
void Put64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
// The caller makes sure that eight bytes stand at `at`. The cast to uint8_t keeps a byte of 0x80
// or more from being sign-extended over the others.
uint64_t Get64(const std::string& in, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(in[at + i]);
  return value;
}
uint32_t Crc(const std::string& bytes, size_t length) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(length)));
}

}  // namespace

std::string ZipJournalName(const std::string& archive) { return archive + ".journal"; }

std::string ZipJournalBytes(const ZipJournal& journal) {
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(journal.made ? 1 : 0);
  Put64(out, journal.old_size);
  Put64(out, journal.offset);
  Put64(out, journal.old_tail.size());
  out += journal.old_tail;
  const uint32_t crc = Crc(out, out.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return out;
}

bool ParseZipJournal(const std::string& bytes, ZipJournal& journal) {
  // The shortest journal is 37 bytes, the header and the CRC around an empty tail. The size is
  // tested first, since the reads and subtractions below rely on it.
  if (bytes.size() < kHeaderLength + 4 || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic))
    return false;
  // The length field is at 8 + 17 = 25. It must account for every byte between header and CRC: a
  // 137-byte journal has to say 100.
  const uint64_t tail = Get64(bytes, sizeof kMagic + 17);
  if (tail != bytes.size() - kHeaderLength - 4) return false;
  uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | static_cast<uint8_t>(bytes[bytes.size() - 4 + i]);
  // `journal` is filled only after this check, so bytes with a wrong CRC leave it unchanged.
  if (crc != Crc(bytes, bytes.size() - 4)) return false;
  journal.made = bytes[sizeof kMagic] != 0;
  journal.old_size = Get64(bytes, sizeof kMagic + 1);
  journal.offset = Get64(bytes, sizeof kMagic + 9);
  journal.old_tail = bytes.substr(kHeaderLength, static_cast<size_t>(tail));
  // The tail has to reach exactly to the old end: offset 900 with 100 bytes of tail fits an old
  // size of 1000. A made archive has no old end to match.
  return journal.offset + journal.old_tail.size() == journal.old_size || journal.made;
}

bool WriteZipJournal(const DestFolder& folder, const std::string& archive,
                     const ZipJournal& journal, std::string& reason) {
  const std::string name = ZipJournalName(archive);
  OpenedFile file;
  // A failed open returns before the removal below, so a journal that already stands under this
  // name is kept.
  if (!OpenFileIn(folder, name, OpenFor::kCreateNew, file, reason)) return false;
  const std::string bytes = ZipJournalBytes(journal);
  if (WriteFileAt(file, 0, bytes.data(), bytes.size(), reason) && SyncFile(file, reason) &&
      SyncFolderIn(folder, name, reason)) {
    return true;
  }
  // Nothing of the archive was touched: the journal only goes again.
  file = OpenedFile();
  // The result is not looked at: `reason` keeps telling which of the earlier steps failed.
  RemoveFileIn(folder, name);
  return false;
}

bool DropZipJournal(const DestFolder& folder, const std::string& archive, std::string& reason) {
  const std::string name = ZipJournalName(archive);
  // One removed before, whose folder's sync failed, is only synced again.
  const FileResult removed = RemoveFileIn(folder, name);
  // A failed removal counts only while the name is still taken; a journal already gone goes on to
  // the sync.
  if (!removed && NameTakenIn(folder, name)) {
    reason = FileErrorText(removed.error);
    return false;
  }
  return SyncFolderIn(folder, name, reason);
}

bool PutBackArchive(const DestFolder& folder, const std::string& archive, const ZipJournal& journal,
                    std::string& reason) {
  if (journal.made) {
    // Nothing to remove, as when the addition stopped before it made the file or an earlier replay
    // removed it.
    if (!FileExistsIn(folder, archive)) return true;
    const FileResult removed = RemoveFileIn(folder, archive);
    if (!removed) {
      reason = FileErrorText(removed.error);
      return false;
    }
    return SyncFolderIn(folder, archive, reason);
  }
  OpenedFile file;
  std::string open_reason;
  if (!OpenFileIn(folder, archive, OpenFor::kUpdate, file, open_reason)) {
    if (!NameTakenIn(folder, archive)) return true;
    reason = open_reason;
    return false;
  }
  // The old tail overwrites what the addition put in its place, then the cut drops whatever was
  // appended beyond the old size. Both steps give the same result when repeated, so a replay that
  // is itself interrupted can simply run again.
  return WriteFileAt(file, journal.offset, journal.old_tail.data(), journal.old_tail.size(),
                     reason) &&
         TruncateFileTo(file, journal.old_size, reason) && SyncFile(file, reason);
}

ZipReplay ReplayZipJournal(const DestFolder& folder, const std::string& archive,
                           std::string& reason) {
  const std::string name = ZipJournalName(archive);
  if (!NameTakenIn(folder, name)) return ZipReplay::kNone;
  OpenedFile file;
  OpenedFileFacts facts;
  if (!OpenFileIn(folder, name, OpenFor::kRead, file, reason) ||
      !FactsOfFile(file, facts, reason)) {
    return ZipReplay::kFailed;
  }
  ZipJournal journal;
  bool whole = false;
  // A file above the limit is not read into memory, and `whole` stays false for it.
  if (facts.size <= kMaxJournal) {
    std::string bytes(static_cast<size_t>(facts.size), '\0');
    size_t got = 0;
    if (!ReadFileAt(file, 0, &bytes[0], bytes.size(), got, reason)) return ZipReplay::kFailed;
    // A short read leaves fewer bytes than the length field promises, so the parse then refuses
    // them.
    bytes.resize(got);
    whole = ParseZipJournal(bytes, journal);
  }
  file = OpenedFile();
  // A journal cut short was cut short before the archive was touched.
  if (whole && !PutBackArchive(folder, archive, journal, reason)) return ZipReplay::kFailed;
  // Dropped only after the archive is restored and synced: an interruption in between leaves the
  // journal for the next start.
  if (!DropZipJournal(folder, archive, reason)) return ZipReplay::kFailed;
  return whole ? ZipReplay::kPutBack : ZipReplay::kNone;
}
