// The program's own ZIP reader: an archive's entries as its directory
// lists them, each one's data read back, inflated and proven against the
// CRC-32 and the size its headers record. ZIP64 aware; stored and deflated
// entries only, as the writer and Info-ZIP make them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fs.h"
#include "zip_layout.h"

// Reads the end records and the central directory of `archive` into
// `entries`, each checked against its local header (CheckZipDirectory);
// false with `reason` for an archive whose layout does not add up.
bool ListZipEntries(const OpenedFile& archive, std::vector<ZipCentralEntry>& entries,
                    std::string& reason);

// Takes the bytes of an entry as they come out: false stops the read with
// `reason`.
using ZipEntrySink = std::function<bool(const char* data, size_t length, std::string& reason)>;

// Reads the data of `entry` of `archive` (ListZipEntries), inflates it
// when it is deflated, hands its bytes to `sink` when one is given, and
// checks that they are as many as recorded and have the recorded CRC-32.
// False with `reason` ("ENTRY - CRC-32 differs", "ENTRY - method 12 not
// supported", the system's text) otherwise.
bool ReadZipEntry(const OpenedFile& archive, const ZipCentralEntry& entry,
                  const ZipEntrySink& sink, std::string& reason);
