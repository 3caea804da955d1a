// A run's file copied into another folder: written under a name of its
// own, synced, given its name, then read back and compared.
#pragma once

#include <cstdint>
#include <string>

#include "fs.h"

// What a copy was as it was written and read back.
struct CopiedFile {
  uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
  FileIdentity id;     // the copy's identity once it had its name
};

// Copies the bare `name` of `from` to the bare `to_name` of `to`: a new
// file "TO_NAME.partN" (taken exclusively, N from 1) is written while the
// source's SHA-256 is computed, synced and renamed to `to_name`, which is
// never replaced (RenameNewIn); the copy is then read back and its size and
// hash compared. A failure before the rename removes the new file this
// call made; a copy that reads back otherwise keeps its name and is left
// (the caller records nothing of it). Returns false with the system's
// `reason`, "File exists" when `to_name` is taken, or "read back differs".
bool CopyFileInto(const DestFolder& from, const std::string& name, const DestFolder& to,
                  const std::string& to_name, CopiedFile& copied, std::string& reason);
// The size and SHA-256 of the bare `name` in `folder`, read whole.
bool HashFileIn(const DestFolder& folder, const std::string& name, uint64_t& size,
                std::string& sha256, std::string& reason);
