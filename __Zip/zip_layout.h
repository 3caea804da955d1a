// The byte layout of ZIP records: what the writer reads of an existing
// archive and the headers it writes. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs.h"

// An archive's directory as its end records give it.
struct ZipDirectory {
  uint64_t entries = 0;
  uint64_t offset = 0;  // of the central directory
  uint64_t size = 0;    // of the central directory
  std::string comment;  // the archive's comment
};

// The start of the reason for an archive whose layout does not add up:
// "not a ZIP archive this program can continue (WHY)".
extern const char* const kZipRefused;

// Reads the end records of `tail`, the last bytes of an archive of
// `file_size` bytes (all of it, or at least its last 65,557 bytes).
// Refuses (kZipRefused) an end record inside another's comment, parts on
// several disks, a ZIP64 end record that disagrees with the end record, and
// a directory that does not end where the end records begin (data in front
// of the first entry).
bool ParseZipEnd(const std::string& tail, uint64_t file_size, ZipDirectory& directory,
                 std::string& reason);
// An entry as its central directory record gives it.
struct ZipCentralEntry {
  std::string name;  // as stored
  uint32_t flags = 0, method = 0, crc = 0;
  uint64_t compressed = 0, uncompressed = 0;
  uint64_t offset = 0;  // of its local header
  uint64_t data = 0;    // of its data, once CheckZipDirectory has read its local header
};
// Reads the records of the central directory `bytes` of `directory` into
// `entries`: they must fill it exactly, as many as the end records count,
// no two of one name, no ZIP64 value missing (kZipRefused otherwise).
bool ParseZipDirectory(const std::string& bytes, const ZipDirectory& directory,
                       std::vector<ZipCentralEntry>& entries, std::string& reason);
// Reads `length` bytes of the archive at `at` into `bytes`, fewer only at
// its end; false with the system's `reason`.
using ZipReadAt =
    std::function<bool(uint64_t at, size_t length, std::string& bytes, std::string& reason)>;
// Checks the central directory `bytes` of `directory` against the archive
// that `read_at` reads: its records fill it exactly, as many as the end
// records count, no two of one name; each record's local header and data
// lie before the directory and in no other's, the header with the
// record's name, method, CRC and sizes (unless they follow the data).
// Refuses anything else (kZipRefused), and with "entry exists" a
// directory that holds `name`.
// With `listed`, the entries it checked, with where each one's data begins.
bool CheckZipDirectory(const std::string& bytes, const ZipDirectory& directory,
                       const std::string& name, const ZipReadAt& read_at, std::string& reason,
                       std::vector<ZipCentralEntry>* listed = nullptr);

// What an entry's headers record.
struct ZipEntryFacts {
  std::string name;  // as stored: ASCII, or UTF-8 with `utf8`
  bool utf8 = false;  // general purpose flag bit 11: the name is UTF-8
  OpenedFileFacts file;
  int level = 6;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t offset = 0;       // of its local header
  bool text = false;         // the deflater took it for text
  bool local_zip64 = false;  // its local header carries ZIP64 sizes
  bool force_zip64 = false;  // ZIP64 records whatever the sizes
};

// The local header of `entry`; its length does not depend on the sizes.
std::string ZipLocalHeader(const ZipEntryFacts& entry);
// The central directory record of `entry`.
std::string ZipCentralRecord(const ZipEntryFacts& entry);
// The end records after a central directory of `directory`.
std::string ZipEndRecords(const ZipDirectory& directory, bool force_zip64);
