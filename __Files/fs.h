// File-system primitives, one implementation per platform (fs-win32.cpp,
// fs-posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The characters that end a path's folder part: "\\:" on Windows, "/:" on POSIX.
extern const char* const kPathSeparators;
// The separator that ends a folder path the program forms: '\\' or '/'.
extern const char kPathDelimiter;

// Returns true when `name` is an existing file; a folder does not count.
bool FileExists(const std::string& name);
// Deletes the file `name`; returns true on success.
bool RemoveFile(const std::string& name);
// Returns the size in bytes of the file `file_name` (trimmed of spaces),
// opened for reading and shared with its readers and writers; 0 for an
// empty name, a missing file, a folder or a file that cannot be opened or
// measured.
uint64_t FileSizeOf(std::string file_name);
// What became of an attempt to create a new file.
enum class NewFile {
  kCreated,  // it was made, empty
  kExists,   // something of that name is there already (a link too)
  kFailed,   // it could not be made for another reason (a missing folder)
};
// Creates the empty file `name` only when nothing of that name exists, in
// one step that no other process can come between.
NewFile CreateNewFile(const std::string& name);
// Appends `bytes` to the file `name` in one go, creating the file when it
// is missing and never truncating it. POSIX: a symbolic link at `name` is
// not followed, so the append fails. Returns true when all was written.
bool AppendToFile(const std::string& name, const std::string& bytes);
// Returns true when `folder` is an existing folder that accounts besides
// its owner and group may write and that has no sticky bit, so that any
// of them could put a link in place of a file that is written there.
// Windows: false for every folder.
bool FolderWritableByOthers(const std::string& folder);
// Returns true when the file `name` may be read by accounts besides its
// owner: POSIX, its group's or others' read bit. Windows: false for every
// file, whose readers its ACL names.
bool FileReadableByOthers(const std::string& name);
// Puts `bytes` at `path` in one step that no reader sees half done: a new
// file beside it (taken exclusively, never through a link), written and
// synced, is renamed over whatever `path` was. The file is readable by
// every account (POSIX 0644), since a collector of another account reads
// it. Returns false, leaving `path` as it was, when any of it fails.
bool ReplaceFileWhole(const std::string& path, const std::string& bytes);
// Reads at most `length` bytes from the start of the regular file `name`
// into `bytes`, sharing it with readers and writers; never waits for a
// FIFO and, on POSIX, never reads through a link. Returns false when it is
// no regular file or cannot be read.
bool ReadFileStart(const std::string& name, size_t length, std::string& bytes);
// Who a file is: its volume and its number there, and its size.
struct FileIdentity {
  uint64_t device = 0;   // POSIX: st_dev; Windows: the volume's serial number
  uint64_t file_id = 0;  // POSIX: the inode; Windows: the file index
  uint64_t size = 0;
};
// Takes the identity of the regular file `name` itself, never of what a
// link there names (POSIX: lstat; Windows: the reparse point is opened).
// Returns false when nothing is there or it is no regular file.
bool FileIdentityOf(const std::string& name, FileIdentity& id);
// Returns the names, without the folder, of the files in `folder` (a path
// ending in its separator); folders are left out. Empty when the folder
// cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);
