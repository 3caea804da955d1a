// The byte layout of ZIP records: what the writer reads of an existing
// archive and the headers it writes. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <string>

#include "fs.h"

// An archive's directory as its end records give it.
struct ZipDirectory {
  uint64_t entries = 0;
  uint64_t offset = 0;  // of the central directory
  uint64_t size = 0;    // of the central directory
  std::string comment;  // the archive's comment
};

// Reads the end records of `tail`, the last bytes of an archive of
// `file_size` bytes (all of it, or at least its last 65,557 bytes).
// Returns false with `reason` for bytes it cannot continue.
bool ParseZipEnd(const std::string& tail, uint64_t file_size, ZipDirectory& directory,
                 std::string& reason);
// Checks the central directory `bytes` of `directory` and whether it holds
// an entry named `name`.
bool CheckZipDirectory(const std::string& bytes, const ZipDirectory& directory,
                       const std::string& name, std::string& reason);

// What an entry's headers record.
struct ZipEntryFacts {
  std::string name;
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
