// The safe-file layer of the POSIX settings service: a settings file read
// whole and replaced whole under the file's own lock. It knows nothing of
// what the bytes say; the INI rules above it (profile-posix.cpp) know
// nothing of how a file is replaced.
//
// Only a regular file is a settings file: anything else in its place holds
// nothing and refuses a replace, and is opened without waiting (a FIFO
// never blocks us). A reader holds a shared flock, a writer an exclusive
// one from its read to its replace, so that no read sees a replace half
// done and no replace loses another's. A replace is one of two kinds:
// - By rename: a new file, made in an owner-only folder of the writer's own
//   beside the settings file, is synced, gets the old file's owner and mode
//   and is renamed over the settings file. A writer killed at any moment
//   leaves the old file or the new one, never a mix; what else it leaves is
//   at most its own folder, which nobody else can read and which the next
//   writer removes.
// - In place, where the rename cannot keep the file as it was: the folder
//   allows no new file, the rename is refused, the old owner cannot be kept,
//   or the file has other hard links. Room for longer content is reserved
//   first, the whole new content goes out in one write from the start, and
//   the file is cut to its new length; a full disk leaves the old file. A
//   child process that ignores the signals ending a run does this write, so
//   a killed writer does not stop it. Killing that child too inside its one
//   write of a file larger than a memory page, or a system crash before the
//   sync, can leave the new content's start over the old content's rest.
#pragma once

#include <cstdint>
#include <string>

// One state of a file: a file that is changed gets another identity, size
// or time.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
};

// Returns true when `a` and `b` are the same state of the same file.
bool SameStamp(const FileStamp& a, const FileStamp& b);

enum class HoldMode { kRead, kReplace };

// A settings file open under its lock, from HoldFile until the record goes;
// the lock goes with it. A file the hold made and never replaced is removed
// then, still under the lock.
struct HeldFile {
  HeldFile() = default;
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;

  int fd = -1;
  std::string path;  // the file itself, its symbolic links followed
  HoldMode mode = HoldMode::kRead;
  bool created = false;   // this hold made the file
  bool replaced = false;  // this hold replaced the file
  uint32_t st_mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 0;
  FileStamp stamp;
  // The file's times lay so far back when it was locked that any later
  // change gives it other times, whatever the file system's time grain.
  bool settled = false;
};

// Opens the regular file `name` without blocking and locks it into `held`:
// shared for kRead; exclusive for kReplace, which follows the symbolic links
// of `name` (also a dangling one, whose target it creates), opens the file
// for writing and creates it when it is missing, readable and writable by
// its owner only. Returns false when there is no such file to hold.
bool HoldFile(const std::string& name, HoldMode mode, HeldFile& held);
// Reads the held file whole into `bytes`; returns false on a read error.
bool ReadHeldFile(const HeldFile& held, std::string& bytes);
// Returns true when the held file holds exactly `bytes`; reads it piece by
// piece, keeping no copy.
bool HeldFileHolds(const HeldFile& held, const std::string& bytes);
// Replaces the content of the file held for kReplace, which holds
// `old_bytes`, by `bytes`; `blank` is the text's blank, with which a
// shorter in-place write is padded. Returns false when the replace is
// refused (a file its owner made read-only, as Windows refuses it) or fails;
// the file is then as it was. New bytes equal to the old ones leave the file
// untouched.
bool ReplaceHeldFile(HeldFile& held, const std::string& old_bytes, const std::string& bytes,
                     const std::string& blank);
