/*
 * Copies a file between folders through a temporary name and hashes files in pieces. Both public
 * functions draw their bytes through ReadWhole, whose callback feeds a running SHA-256 and, for a
 * copy, also writes the piece at the same offset of the target. The order matters: write, sync,
 * close, rename, and only then does HashFileIn read the finished name again to check it.
 */
#include "file_copy.h"

#include <vector>

#include "file_result.h"
#include "sha256.h"

namespace {

const size_t kPiece = 1u << 20;

// Reads `file` from its start to its end, handing each piece to `use`.
template <typename Use>
bool ReadWhole(const OpenedFile& file, std::vector<char>& buffer, uint64_t& size,
               std::string& reason, Use use) {
  // `size` doubles as the next read offset and the total so far. A file of 2.5 MiB yields pieces
  // at 0, 1 MiB and 2 MiB; a fourth read gets nothing and ends the loop with `size` at 2621440.
  size = 0;
  for (;;) {
    size_t got = 0;
    if (!ReadFileAt(file, size, buffer.data(), buffer.size(), got, reason)) return false;
    if (got == 0) return true;
    if (!use(buffer.data(), got, size)) return false;
    size += got;
  }
}

}  // namespace

bool HashFileIn(const DestFolder& folder, const std::string& name, uint64_t& size,
                std::string& sha256, std::string& reason) {
  OpenedFile file;
  if (!OpenFileIn(folder, name, OpenFor::kRead, file, reason)) return false;
  std::vector<char> buffer(kPiece);
  Sha256State state;
  if (!ReadWhole(file, buffer, size, reason, [&state](const char* data, size_t length, uint64_t) {
        Sha256Update(state, data, length);
        return true;
      })) {
    return false;
  }
  sha256 = Sha256Hex(state);
  return true;
}

bool CopyFileInto(const DestFolder& from, const std::string& name, const DestFolder& to,
                  const std::string& to_name, CopiedFile& copied, std::string& reason) {
  OpenedFile source;
  if (!OpenFileIn(from, name, OpenFor::kRead, source, reason)) return false;
  // This early look spares a useless copy; RenameNewIn still refuses a name that gets taken
  // meanwhile.
  if (NameTakenIn(to, to_name)) {
    reason = "File exists";
    return false;
  }
  OpenedFile target;
  std::string part;
  // Stops at the first part file opened: with .part1 and .part2 taken, .part3 is used. After 100
  // taken names the handle is still negative.
  for (int counter = 1; target.handle < 0 && counter <= 100; ++counter) {
    part = to_name + ".part" + std::to_string(counter);
    // A name taken (a leftover of a run that was killed) is passed over,
    // never written or removed.
    if (NameTakenIn(to, part)) continue;
    if (!OpenFileIn(to, part, OpenFor::kCreateNew, target, reason)) return false;
  }
  if (target.handle < 0) {
    reason = "File exists";
    return false;
  }
  std::vector<char> buffer(kPiece);
  Sha256State state;
  bool written = ReadWhole(source, buffer, copied.size, reason,
                           [&](const char* data, size_t length, uint64_t at) {
                             Sha256Update(state, data, length);
                             return WriteFileAt(target, at, data, length, reason);
                           });
  written = written && SyncFile(target, reason);
  // Assigning an empty OpenedFile closes the handle, so the rename, removal and read-back below
  // happen with the part file closed.
  target = OpenedFile();
  FileResult renamed = FileSucceeded();
  if (written) {
    renamed = RenameNewIn(to, part, to_name);
    if (!renamed) reason = FileErrorText(renamed.error);
  }
  if (!written || !renamed) {
    RemoveFileIn(to, part);
    return false;
  }
  copied.sha256 = Sha256Hex(state);
  // What is at the name now is read back: the copy as the disk gives it.
  uint64_t size = 0;
  std::string sha256;
  if (!FileIdentityIn(to, to_name, copied.id) || !HashFileIn(to, to_name, size, sha256, reason)) {
    if (reason.empty()) reason = "not found after its rename";
    return false;
  }
  // The size from the folder entry must also agree with the bytes read back and the bytes written.
  if (size != copied.size || sha256 != copied.sha256 || copied.id.size != size) {
    reason = "read back differs";
    return false;
  }
  return true;
}
