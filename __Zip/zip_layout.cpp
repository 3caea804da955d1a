/*
 * Reads and checks the directory structures of a ZIP archive, and builds the headers and end
 * records for writing one. On reading, ParseZipEnd takes the file's last bytes and finds the
 * directory, whose bytes then go to ParseZipDirectory or to CheckZipDirectory, which also compares
 * each entry with its local header. On writing, ZipLocalHeader, ZipCentralRecord and ZipEndRecords
 * return bytes for the caller to place. Nothing here opens a file; CheckZipDirectory reads through
 * the caller's read_at. The checks are strict: a layout that could be read in two ways is refused
 * with a reason.
 */
#include "zip_layout.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The signatures are stored low byte first like every other number here, so this one stands in the
// file as 50 4B 03 04, "PK" and two bytes.
const uint32_t kLocalSignature = 0x04034b50;
const uint32_t kCentralSignature = 0x02014b50;
const uint32_t kEndSignature = 0x06054b50;
const uint32_t kEnd64Signature = 0x06064b50;
const uint32_t kLocator64Signature = 0x07064b50;
// The fixed parts only: the end record's comment comes on top of its 22 bytes.
const size_t kEndLength = 22;
const size_t kLocator64Length = 20;
const size_t kEnd64Length = 56;
// The largest 32-bit and 16-bit values double as marks that the real value stands in a ZIP64
// structure. A value equal to the mark therefore has to move there too, which is why the tests
// below use >=.
const uint32_t kMax32 = 0xFFFFFFFFu;
const uint16_t kMax16 = 0xFFFFu;

// Writes the low 16 bits and drops the rest, so the caller has to make sure that the value fits.
void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value & kMax32));
  Put32(out, static_cast<uint32_t>(value >> 32));
}
// These readers do not check bounds: callers first make sure that the bytes from `at` on are
// there. The casts to uint8_t stop bytes of 0x80 and more from being sign-extended.
uint32_t Get16(const std::string& in, size_t at) {
  return static_cast<uint8_t>(in[at]) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 8);
}
uint32_t Get32(const std::string& in, size_t at) {
  return Get16(in, at) | (Get16(in, at + 2) << 16);
}
uint64_t Get64(const std::string& in, size_t at) {
  return Get32(in, at) | (static_cast<uint64_t>(Get32(in, at + 4)) << 32);
}

// Seven bits of years since 1980, four of month, five of day: 17 May 2024 gives 44 << 9 | 5 << 5 |
// 17 = 22705. Earlier years cannot be expressed and become 1 January 1980.
uint32_t DosDate(const OpenedFileFacts& file) {
  if (file.year < 1980) return (1 << 5) | 1;
  return static_cast<uint32_t>(((file.year - 1980) << 9) | (file.month << 5) | file.day);
}
// Seconds are kept in steps of two, so 13:45:31 is stored as 13 << 11 | 45 << 5 | 15 = 28079 and
// reads back as 13:45:30.
uint32_t DosTime(const OpenedFileFacts& file) {
  if (file.year < 1980) return 0;
  return static_cast<uint32_t>((file.hour << 11) | (file.minute << 5) | (file.second / 2));
}

// The host in "version made by": Unix (3) where the file has a mode,
// MS-DOS (0) elsewhere; the version is 3.0.
uint32_t MadeBy(const ZipEntryFacts& entry) { return (entry.file.mode != 0 ? 3u << 8 : 0u) | 30u; }
// local_zip64 counts even when all values turn out small, so that the central record asks for the
// same version as the local header already written.
bool Zip64Entry(const ZipEntryFacts& entry) {
  return entry.force_zip64 || entry.local_zip64 || entry.compressed >= kMax32 ||
         entry.uncompressed >= kMax32 || entry.offset >= kMax32;
}
// Tenths of a version: 4.5 brought ZIP64, and 2.0 is enough for deflate.
uint32_t VersionNeeded(bool zip64) { return zip64 ? 45 : 20; }
// Bits 1 and 2 name the deflate level's kind: fast, normal or maximum.
// Bit 11 says the name is UTF-8.
uint32_t Flags(const ZipEntryFacts& entry) {
  // Level 1 with a UTF-8 name gives 0x800 | 4 = 0x804; levels 3 to 7 leave both level bits clear.
  const uint32_t name = entry.utf8 ? 0x800 : 0;
  if (entry.level <= 2) return name | 4;
  if (entry.level >= 8) return name | 2;
  return name;
}

// The time and owner records: the modification time in UTC ("UT"), with
// the access time in the local header, and on Unix the owner ("ux").
std::string TimeAndOwner(const ZipEntryFacts& entry, bool local) {
  std::string extra;
  Put16(extra, 0x5455);
  // The data's length: one flag byte and a 4-byte time make 5, and the local header's second time
  // makes 9.
  Put16(extra, local ? 9 : 5);
  // The flags name both times in the central record too, although only the modification time
  // follows there.
  extra += static_cast<char>(3);  // modification and access time
  Put32(extra, static_cast<uint32_t>(entry.file.modified));
  // The access time's place is filled with the modification time.
  if (local) Put32(extra, static_cast<uint32_t>(entry.file.modified));
  if (entry.file.mode != 0) {
    Put16(extra, 0x7875);
    // A version byte, then the user and the group, each as a length byte and 4 bytes: 1 + 5 + 5 =
    // 11.
    Put16(extra, 11);
    extra += static_cast<char>(1);
    extra += static_cast<char>(4);
    Put32(extra, entry.file.uid);
    extra += static_cast<char>(4);
    Put32(extra, entry.file.gid);
  }
  return extra;
}

// The fields every header shares from "version needed" to the name's length.
void PutCommon(std::string& out, const ZipEntryFacts& entry, bool zip64, uint32_t compressed,
               uint32_t uncompressed) {
  // These fields take 24 bytes. After the 4-byte signature the name's length thus falls at 26 in a
  // local header, and at 28 in a central record, which has "version made by" in front; the parsers
  // read it there.
  Put16(out, VersionNeeded(zip64));
  Put16(out, Flags(entry));
  Put16(out, 8);  // deflated
  Put16(out, DosTime(entry.file));
  Put16(out, DosDate(entry.file));
  Put32(out, entry.crc);
  Put32(out, compressed);
  Put32(out, uncompressed);
  Put16(out, static_cast<uint32_t>(entry.name.size()));
}

}  // namespace

const char* const kZipRefused = "not a ZIP archive this program can continue";

namespace {

// Refuses with `why`: "not a ZIP archive this program can continue (WHY)".
bool RefuseLayout(const std::string& why, std::string& reason) {
  reason = std::string(kZipRefused) + " (" + why + ")";
  return false;
}

}  // namespace

// Searches `tail`, the file's last bytes, backwards for the end record, takes the directory's
// place from it and lets a ZIP64 record override that. `directory` may be partly filled when this
// returns false.
bool ParseZipEnd(const std::string& tail, uint64_t file_size, ZipDirectory& directory,
                 std::string& reason) {
  // A tail longer than the file would make the subtraction below wrap around.
  if (tail.size() < kEndLength || tail.size() > file_size) {
    return RefuseLayout("no end record", reason);
  }
  const uint64_t tail_start = file_size - tail.size();
  // The end record is the last one whose comment reaches the file's end.
  const auto ends_file = [&tail](size_t at) {
    // The comment length at +20 must lead exactly to the end: in a 27-byte tail, a record at 0
    // with a 5-byte comment fits, 0 + 22 + 5 = 27.
    return Get32(tail, at) == kEndSignature &&
           at + kEndLength + Get16(tail, at + 20) == tail.size();
  };
  // The last place with room for a whole record; going down from here keeps both reads in
  // ends_file inside the tail.
  size_t at = tail.size() - kEndLength;
  for (; !ends_file(at); --at) {
    if (at == 0) return RefuseLayout("no end record", reason);
  }
  // One found inside another's comment is not the end: readers that look
  // from the front and from the back would each take a different one.
  for (size_t before = at; before-- > 0;) {
    if (ends_file(before)) return RefuseLayout("an end record inside the comment", reason);
  }
  if (Get16(tail, at + 4) != 0 || Get16(tail, at + 6) != 0) {
    return RefuseLayout("parts on several disks", reason);
  }
  const uint32_t count16 = Get16(tail, at + 10);
  // The entries on this disk and the entries in total: in an archive of one part they are the same
  // number.
  if (Get16(tail, at + 8) != count16) return RefuseLayout("entry counts differ", reason);
  const uint32_t size32 = Get32(tail, at + 12);
  const uint32_t offset32 = Get32(tail, at + 16);
  directory.entries = count16;
  directory.size = size32;
  directory.offset = offset32;
  directory.comment = tail.substr(at + kEndLength);
  // Where the directory has to stop, as a position in the file. With offset 1000 and size 300 this
  // must be 1300; bytes put before the archive without adjusting its offsets break that sum.
  uint64_t directory_end = tail_start + at;
  // A locator, when there is one, stands directly before the end record, so no search is needed.
  if (at >= kLocator64Length && Get32(tail, at - kLocator64Length) == kLocator64Signature) {
    const size_t locator = at - kLocator64Length;
    const uint64_t end64 = Get64(tail, locator + 8);
    if (Get32(tail, locator + 4) != 0 || Get32(tail, locator + 16) > 1) {
      return RefuseLayout("parts on several disks", reason);
    }
    if (end64 < tail_start || end64 - tail_start + kEnd64Length > locator ||
        Get32(tail, static_cast<size_t>(end64 - tail_start)) != kEnd64Signature) {
      return RefuseLayout("no ZIP64 end record where its locator says", reason);
    }
    // The length stored in the record leaves out its signature and the length field itself, 12
    // bytes: a plain 56-byte record says 44.
    const size_t record = static_cast<size_t>(end64 - tail_start);
    // The record fills the room up to its locator.
    if (Get64(tail, record + 4) != locator - record - 12) {
      return RefuseLayout("the ZIP64 end record's length", reason);
    }
    if (Get32(tail, record + 16) != 0 || Get32(tail, record + 20) != 0) {
      return RefuseLayout("parts on several disks", reason);
    }
    // The 64-bit values take over, but the short ones still have to agree: a count of 12 in the
    // end record needs 12 here, while 0xFFFF leaves the answer to this record.
    directory.entries = Get64(tail, record + 32);
    directory.size = Get64(tail, record + 40);
    directory.offset = Get64(tail, record + 48);
    // The end record gives the same, or the mark that says to look here.
    if (Get64(tail, record + 24) != directory.entries ||
        (count16 != kMax16 && count16 != directory.entries) ||
        (size32 != kMax32 && size32 != directory.size) ||
        (offset32 != kMax32 && offset32 != directory.offset)) {
      return RefuseLayout("the ZIP64 end record disagrees with the end record", reason);
    }
    // With ZIP64 the first end record is this one, so the directory has to stop here instead.
    directory_end = end64;
  }
  // The directory must end where the end records begin: anything else is
  // data before the first entry (a self-extractor) or a damaged archive.
  if (directory.offset > directory_end || directory_end - directory.offset != directory.size) {
    return RefuseLayout("the directory does not end at the end record", reason);
  }
  return true;
}

namespace {

// The value of the ZIP64 extra field that stands for `value` when it is
// `mark`; `at` the next field's place in the field. False when the field
// has no room for it.
bool Zip64Value(const std::string& field, size_t& at, uint64_t mark, uint64_t value,
                uint64_t& out) {
  // The field holds only the values whose short form is the mark, one after another. If the
  // uncompressed size is marked and the compressed size is 500, the first call reads bytes 0 to 7
  // and moves `at` to 8, and the second returns 500 and leaves `at` alone.
  out = value;
  if (value != mark) return true;
  if (at + 8 > field.size()) return false;
  out = Get64(field, at);
  at += 8;
  return true;
}

// The ZIP64 extra field in `extra` ("" when none); false when the extra
// fields do not fill `extra` exactly.
bool FindZip64Field(const std::string& extra, std::string& field) {
  field.clear();
  size_t at = 0;
  // Each record is a 2-byte id, a 2-byte length and its data. Four zero bytes pass as an empty
  // record of id 0, so at most three bytes are left over for the padding test after the loop.
  while (at + 4 <= extra.size()) {
    const size_t length = Get16(extra, at + 2);
    if (at + 4 + length > extra.size()) return false;
    // The first ZIP64 record that has data is kept; later ones are skipped over.
    if (Get16(extra, at) == 0x0001 && field.empty()) field = extra.substr(at + 4, length);
    at += 4 + length;
  }
  // Some writers pad the extra field with a few zero bytes.
  return at == extra.size() || extra.find_first_not_of('\0', at) == std::string::npos;
}

}  // namespace

// Walks the directory record by record, each one's lengths giving the start of the next, until the
// bytes are used up. On failure `entries` holds the records accepted so far.
bool ParseZipDirectory(const std::string& bytes, const ZipDirectory& directory,
                       std::vector<ZipCentralEntry>& entries, std::string& reason) {
  entries.clear();
  std::set<std::string> names;
  size_t at = 0;
  while (at < bytes.size()) {
    // 46 bytes is the fixed part, and all reads at constant offsets below stay within it.
    if (at + 46 > bytes.size() || Get32(bytes, at) != kCentralSignature) {
      return RefuseLayout("a directory record that is none", reason);
    }
    const size_t name_length = Get16(bytes, at + 28);
    const size_t extra_length = Get16(bytes, at + 30);
    // The last term is the length of the entry's comment, which is stepped over and not kept.
    const size_t record = 46 + name_length + extra_length + Get16(bytes, at + 32);
    if (at + record > bytes.size()) {
      return RefuseLayout("a directory record beyond the directory", reason);
    }
    ZipCentralEntry entry;
    entry.name = bytes.substr(at + 46, name_length);
    entry.flags = Get16(bytes, at + 8);
    entry.method = Get16(bytes, at + 10);
    entry.crc = Get32(bytes, at + 16);
    std::string zip64;
    if (!FindZip64Field(bytes.substr(at + 46 + name_length, extra_length), zip64)) {
      return RefuseLayout("a directory record's extra fields", reason);
    }
    // `field` runs on through the three calls, so they must keep the format's order: uncompressed
    // size, compressed size, offset. In the record itself the compressed size comes first, at 20.
    size_t field = 0;
    uint64_t disk = 0;
    if (!Zip64Value(zip64, field, kMax32, Get32(bytes, at + 24), entry.uncompressed) ||
        !Zip64Value(zip64, field, kMax32, Get32(bytes, at + 20), entry.compressed) ||
        !Zip64Value(zip64, field, kMax32, Get32(bytes, at + 42), entry.offset)) {
      return RefuseLayout("a ZIP64 value missing", reason);
    }
    const uint32_t disk16 = Get16(bytes, at + 34);
    // The disk number is the fourth ZIP64 value and only 4 bytes long, so it is read where the
    // three before it left off.
    if (disk16 == kMax16 && field + 4 <= zip64.size()) disk = Get32(zip64, field);
    if (disk16 != 0 && (disk16 != kMax16 || disk != 0)) {
      return RefuseLayout("parts on several disks", reason);
    }
    // insert reports false in `second` when the name was already there. Names are compared byte
    // for byte.
    if (!names.insert(entry.name).second) return RefuseLayout("two entries of one name", reason);
    entries.push_back(entry);
    at += record;
  }
  if (entries.size() != directory.entries) {
    return RefuseLayout(std::to_string(entries.size()) +
                            " directory records, the end record counts " +
                            std::to_string(directory.entries),
                        reason);
  }
  return true;
}

// Goes beyond ParseZipDirectory by reading every local header through `read_at` and holding it
// against its directory record. It then looks for overlaps and last for `name`. `listed` is
// written only on success.
bool CheckZipDirectory(const std::string& bytes, const ZipDirectory& directory,
                       const std::string& name, const ZipReadAt& read_at, std::string& reason,
                       std::vector<ZipCentralEntry>* listed) {
  std::vector<ZipCentralEntry> entries;
  if (!ParseZipDirectory(bytes, directory, entries, reason)) return false;
  // Each entry's local header and data lie before the directory, none in
  // another's, and the header says what the directory says.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (ZipCentralEntry& entry : entries) {
    std::string local;
    // The first comparison keeps the subtraction from wrapping; the second asks for room for the
    // 30 fixed bytes before the directory.
    if (entry.offset > directory.offset || directory.offset - entry.offset < 30) {
      return RefuseLayout("a local header beyond the directory", reason);
    }
    if (!read_at(entry.offset, 30, local, reason)) return false;
    // `read_at` may succeed with fewer bytes than asked for, so the size is tested before any
    // field is read.
    if (local.size() != 30 || Get32(local, 0) != kLocalSignature) {
      return RefuseLayout("no local header where the directory says", reason);
    }
    const size_t name_length = Get16(local, 26);
    const size_t extra_length = Get16(local, 28);
    // The local header has an extra field of its own, often of another length than the
    // directory's, so the start of the data can only be found from here.
    const uint64_t header_end = entry.offset + 30 + name_length + extra_length;
    if (header_end > directory.offset) {
      return RefuseLayout("a local header beyond the directory", reason);
    }
    std::string rest;
    if (!read_at(entry.offset + 30, name_length + extra_length, rest, reason)) return false;
    if (rest.size() != name_length + extra_length) {
      return RefuseLayout("a local header beyond the directory", reason);
    }
    if (rest.compare(0, name_length, entry.name) != 0 || name_length != entry.name.size()) {
      return RefuseLayout("a local header of another name", reason);
    }
    if (Get16(local, 8) != entry.method) {
      return RefuseLayout("a local header of another method", reason);
    }
    // Sizes written after the data (flag bit 3) are not in the header.
    if ((Get16(local, 6) & 8) == 0) {
      // The same order of ZIP64 values as in the directory, though the plain sizes stand the other
      // way round: compressed at 18, uncompressed at 22.
      std::string zip64;
      size_t field = 0;
      uint64_t uncompressed = 0, compressed = 0;
      if (!FindZip64Field(rest.substr(name_length), zip64) ||
          !Zip64Value(zip64, field, kMax32, Get32(local, 22), uncompressed) ||
          !Zip64Value(zip64, field, kMax32, Get32(local, 18), compressed)) {
        return RefuseLayout("a local header's extra fields", reason);
      }
      if (Get32(local, 14) != entry.crc || uncompressed != entry.uncompressed ||
          compressed != entry.compressed) {
        return RefuseLayout("a local header of other sizes", reason);
      }
    }
    // header_end is known to be no larger than the offset, so the subtraction cannot wrap, while
    // adding a huge compressed size to header_end could.
    if (entry.compressed > directory.offset - header_end) {
      return RefuseLayout("an entry's data beyond the directory", reason);
    }
    entry.data = header_end;
    // A span runs from the header's first byte to just past the data. A descriptor after the data
    // is not counted, so it shows up as a gap, and gaps are allowed.
    spans.emplace_back(entry.offset, header_end + entry.compressed);
  }
  // Once sorted by start, comparing neighbours is enough. 0-100 and 100-250 may touch; 0-100 and
  // 90-250 are refused.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return RefuseLayout("overlapping entries", reason);
  }
  // Looked for only after the whole archive has passed, so "entry exists" also means that the
  // layout was accepted. The reason comes without the kZipRefused prefix.
  for (const ZipCentralEntry& entry : entries) {
    if (entry.name == name) {
      reason = "entry exists";
      return false;
    }
  }
  if (listed != nullptr) *listed = std::move(entries);
  return true;
}

std::string ZipLocalHeader(const ZipEntryFacts& entry) {
  std::string out;
  Put32(out, kLocalSignature);
  // force_zip64 alone raises only the version here; the sizes move to the ZIP64 field when
  // local_zip64 is set. Without it they are cut to 32 bits, so the caller must set it for sizes
  // that do not fit.
  const bool zip64 = entry.local_zip64;
  PutCommon(out, entry, zip64 || entry.force_zip64,
            zip64 ? kMax32 : static_cast<uint32_t>(entry.compressed),
            zip64 ? kMax32 : static_cast<uint32_t>(entry.uncompressed));
  std::string extra;
  if (zip64) {
    Put16(extra, 0x0001);
    // Two 8-byte sizes, both present whichever of them is large.
    Put16(extra, 16);
    Put64(extra, entry.uncompressed);
    Put64(extra, entry.compressed);
  }
  extra += TimeAndOwner(entry, true);
  // The extra field's length comes before the name, so the field is built completely before it is
  // added.
  Put16(out, static_cast<uint32_t>(extra.size()));
  out += entry.name;
  out += extra;
  return out;
}

std::string ZipCentralRecord(const ZipEntryFacts& entry) {
  const bool zip64 = Zip64Entry(entry);
  // Each value moves to the ZIP64 field on its own. For small sizes at an offset of 5 GiB the
  // field holds just the 8-byte offset, the record's offset becomes 0xFFFFFFFF and both sizes stay
  // in place.
  const bool big_uncompressed = entry.force_zip64 || entry.uncompressed >= kMax32;
  const bool big_compressed = entry.force_zip64 || entry.compressed >= kMax32;
  const bool big_offset = entry.force_zip64 || entry.offset >= kMax32;
  std::string extra;
  if (big_uncompressed || big_compressed || big_offset) {
    std::string fields;
    // The order in which ParseZipDirectory takes them back; a reader has nothing else to tell the
    // values apart by.
    if (big_uncompressed) Put64(fields, entry.uncompressed);
    if (big_compressed) Put64(fields, entry.compressed);
    if (big_offset) Put64(fields, entry.offset);
    Put16(extra, 0x0001);
    Put16(extra, static_cast<uint32_t>(fields.size()));
    extra += fields;
  }
  extra += TimeAndOwner(entry, false);
  std::string out;
  Put32(out, kCentralSignature);
  Put16(out, MadeBy(entry));
  PutCommon(out, entry, zip64, big_compressed ? kMax32 : static_cast<uint32_t>(entry.compressed),
            big_uncompressed ? kMax32 : static_cast<uint32_t>(entry.uncompressed));
  Put16(out, static_cast<uint32_t>(extra.size()));
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  // Bit 0 of the internal attributes marks the entry as text.
  Put16(out, entry.text ? 1 : 0);
  // Unix: the mode above the MS-DOS bits; read-only where the owner may
  // not write. MS-DOS: the archive bit.
  uint32_t attributes = entry.file.read_only ? 1 : 0;
  if (entry.file.mode != 0) {
    // A regular file of mode 0644 has 0x81A4 here, which becomes 0x81A40000.
    attributes |= entry.file.mode << 16;
  } else {
    attributes |= 0x20;
  }
  Put32(out, attributes);
  Put32(out, big_offset ? kMax32 : static_cast<uint32_t>(entry.offset));
  out += entry.name;
  out += extra;
  return out;
}

// Builds what follows the directory: the ZIP64 record and its locator when a value needs them or
// they are forced, then the plain end record with the comment.
std::string ZipEndRecords(const ZipDirectory& directory, bool force_zip64) {
  const bool zip64 = force_zip64 || directory.entries >= kMax16 || directory.size >= kMax32 ||
                     directory.offset >= kMax32;
  std::string out;
  if (zip64) {
    // The ZIP64 record starts right where the directory ends, so the locator can name its place in
    // advance. The caller has to write these bytes exactly there.
    const uint64_t end64 = directory.offset + directory.size;
    Put32(out, kEnd64Signature);
    Put64(out, kEnd64Length - 12);
    // Version 4.5 in the low byte and Unix as host in the high one.
    Put16(out, 45 | (3u << 8));
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    // Written twice: the entries on this disk and in total.
    Put64(out, directory.entries);
    Put64(out, directory.entries);
    Put64(out, directory.size);
    Put64(out, directory.offset);
    Put32(out, kLocator64Signature);
    Put32(out, 0);
    Put64(out, end64);
    Put32(out, 1);
  }
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  // Forcing ZIP64 does not hide a small count or size: 12 entries are still written as 12, which
  // ParseZipEnd accepts because both records agree.
  const uint32_t entries =
      zip64 && directory.entries >= kMax16 ? kMax16 : static_cast<uint32_t>(directory.entries);
  Put16(out, entries);
  Put16(out, entries);
  Put32(out, zip64 && directory.size >= kMax32 ? kMax32 : static_cast<uint32_t>(directory.size));
  // Forcing does put the mark in the offset, so at least one field of the end record sends a
  // reader to the ZIP64 record.
  Put32(out, zip64 && (force_zip64 || directory.offset >= kMax32)
                 ? kMax32
                 : static_cast<uint32_t>(directory.offset));
  // The length has 16 bits. A comment taken over from ParseZipEnd fits, as it was found through a
  // field of the same width.
  Put16(out, static_cast<uint32_t>(directory.comment.size()));
  out += directory.comment;
  return out;
}
