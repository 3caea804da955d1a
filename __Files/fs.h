// File-system primitives, one implementation per platform (fs-win32.cpp,
// fs-posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_result.h"

// The characters that end a path's folder part: "\\:" on Windows, "/:" on POSIX.
extern const char* const kPathSeparators;
// The separator that ends a folder path the program forms: '\\' or '/'.
extern const char kPathDelimiter;

// Returns true when `name` is an existing file; a folder does not count.
bool FileExists(const std::string& name);
// Deletes the file `name`.
FileResult RemoveFile(const std::string& name);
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
// not followed, so the append fails. Succeeds when all was written.
FileResult AppendToFile(const std::string& name, const std::string& bytes);
// Returns true when something of any kind is at `name`: a file, a folder,
// a FIFO, a symbolic link whether or not its target exists. Only a name
// the system reports as missing is free.
bool NameTaken(const std::string& name);

// The folder a run writes its files into, as its gate checked it: `path`
// with its final separator and, on POSIX, a descriptor of the folder
// itself, so that the run's own files are reached in that folder whatever
// later becomes of the path. Windows has no handle (-1): a link in a path
// needs a privilege there, and the functions below join the path, as they
// do for a folder without a handle. A default one stands for "no folder":
// its names are paths as they are.
struct DestFolder {
  DestFolder() = default;
  DestFolder(DestFolder&& other) noexcept;
  DestFolder& operator=(DestFolder&& other) noexcept;
  DestFolder(const DestFolder&) = delete;
  DestFolder& operator=(const DestFolder&) = delete;
  ~DestFolder();
  std::string path;
  intptr_t handle = -1;
};
// Returns `folder` as an absolute path: a relative one is taken from the
// current folder, as it is at the call; an absolute one as it is.
std::string AbsoluteFolder(const std::string& folder);
// What a gate found of a folder or file.
enum class FolderCheck {
  kOpened,            // it is there and only this account (or root) can change it
  kNotFound,          // it does not exist or cannot be reached
  kOwnedByOther,      // it, a folder above it or a link on the way is another account's
  kWritableByOthers,  // another account may write it, or a folder above it without the sticky bit
};
// Opens `folder` (ending in its separator) into `dest`. POSIX: walks the
// path from the root one name at a time without following any link of
// its own accord; each folder and link on the way must belong to this
// account or root, and each folder a name is looked up in must be
// writable by no other account unless it has the sticky bit; a link is
// followed only once it has passed. The folder itself must be writable by
// no account but its owner (an ACL's mask shows in the group bits). With
// `check_rights` false only its existence counts. Windows: only its
// existence counts. On any answer but kOpened `fault` is the folder at
// fault, with its final separator, and `dest` holds nothing.
FolderCheck OpenDestFolder(const std::string& folder, bool check_rights, DestFolder& dest,
                           std::string& fault);
// Returns true when files made in the folder the gate opened are given to
// other accounts by its default ACL: a named user (other than this
// account) or group, or the owning group, with rights left after the
// mask, or rights for others; a default ACL that cannot be read counts.
// The process's umask does not apply where a default ACL does. A file
// system without ACLs has none. Windows: false (its folders' ACLs are the
// administrator's).
bool SharesNewFiles(const DestFolder& folder);
// Checks the file `path` that the program reads or starts as the
// destination's gate checks its folder: POSIX, each folder and link on
// the way and the file must belong to this account or root, each folder a
// name is looked up in must be writable by no other account unless it has
// the sticky bit, and the file itself by no account but its owner. A
// relative path is taken from the current folder. On any answer but
// kOpened (passed) `fault` is the folder, link or file at fault.
// Windows: kOpened for every path (its rights are the ACLs').
FolderCheck CheckInputFile(const std::string& path, std::string& fault);
// The file operations of a run inside its folder, each by a bare `name`;
// none follows a link at the name, and none is led elsewhere by a change
// of the folder's path. NameTaken inside the folder:
bool NameTakenIn(const DestFolder& folder, const std::string& name);
// True when something other than a folder is at the name (a link too).
bool FileExistsIn(const DestFolder& folder, const std::string& name);
// The size of the regular file at the name; 0 for anything else.
uint64_t FileSizeIn(const DestFolder& folder, const std::string& name);
// CreateNewFile inside the folder.
NewFile CreateNewFileIn(const DestFolder& folder, const std::string& name);
// AppendToFile inside the folder.
FileResult AppendToFileIn(const DestFolder& folder, const std::string& name,
                          const std::string& bytes);
// Deletes what is at the name (a link itself, never its target; never a
// folder). Every removal of a run's file goes through here.
FileResult RemoveFileIn(const DestFolder& folder, const std::string& name);
// Makes a new folder inside `folder` named `lead` and six letters or
// digits, which only this account may enter or change (POSIX: mode 0700;
// Windows: an access list that grants its owner alone, inherited by what
// is made in it); `name` receives its bare name. A name that is taken is
// never used: another is tried. False with the system's `reason`.
bool MakePrivateFolderIn(const DestFolder& folder, const std::string& lead, std::string& name,
                         std::string& reason);
// Removes the empty folder at the bare `name` inside `folder`.
FileResult RemoveFolderIn(const DestFolder& folder, const std::string& name);
// Gives the file at the bare `from` inside `folder` the bare name `to`,
// only while nothing is at `to` (nothing there is ever replaced), and puts
// the change on the disk. POSIX: renameat2 without replace, or where the
// file system has none a hard link and the old name's removal; then the
// folder is synced. Windows: MoveFileExW without replace, write-through.
FileResult RenameNewIn(const DestFolder& folder, const std::string& from, const std::string& to);
// Puts the entry of the bare `name` in `folder` on the disk, so that a
// file made or removed there stays made or removed through a power loss.
// POSIX: the folder is synced. Windows: the folder is flushed where the
// file system lets it be, and NTFS's log holds the change otherwise, so
// only the fault seam fails it there (kSync of the name).
bool SyncFolderIn(const DestFolder& folder, const std::string& name, std::string& reason);
// Returns true when the file `name` may be read by accounts besides its
// owner: POSIX, its group's or others' read bit. Windows: false for every
// file, whose readers its ACL names.
bool FileReadableByOthers(const std::string& name);
// The bytes this process may still write on the file system of `folder`
// into `bytes`; false when the system cannot tell.
bool FreeSpaceOf(const std::string& folder, uint64_t& bytes);
// Returns why the existing file `name` cannot be opened for reading by
// this process ("Permission denied"); "" when it can, or when there is no
// such file.
std::string FileReadError(const std::string& name);
// Puts `bytes` at the bare `name` in `folder` in one step that no reader
// sees half done: a new file beside it (taken exclusively, never through a
// link), written and synced, is renamed over whatever was there, all inside
// the folder's handle. The file is readable by every account (POSIX 0644),
// since a collector of another account reads it. A failure of any of it
// leaves the name as it was.
FileResult ReplaceFileWholeIn(const DestFolder& folder, const std::string& name,
                              const std::string& bytes);
// Reads at most `length` bytes from the start of the regular file `name`
// into `bytes`, sharing it with readers and writers; never waits for a
// FIFO and, on POSIX, never reads through a link. Returns false when it is
// no regular file or cannot be read.
bool ReadFileStart(const std::string& name, size_t length, std::string& bytes);
// ReadFileStart of the bare `name` inside `folder`.
bool ReadFileStartIn(const DestFolder& folder, const std::string& name, size_t length,
                     std::string& bytes);
// Who a file is: its volume and its number there, its size and the time
// of its last change. A number may be handed out again once its file is
// gone; the time and the size tell a new file at that number apart.
struct FileIdentity {
  uint64_t device = 0;   // POSIX: st_dev; Windows: the volume's serial number
  uint64_t file_id = 0;  // POSIX: the inode; Windows: the file index
  uint64_t size = 0;
  // POSIX: st_mtim in nanoseconds since the epoch; Windows: the last
  // write time's FILETIME.
  uint64_t time = 0;
};
// Takes the identity of the regular file `name` itself, never of what a
// link there names (POSIX: lstat; Windows: the reparse point is opened).
// Returns false when nothing is there or it is no regular file.
bool FileIdentityOf(const std::string& name, FileIdentity& id);
// The folder `folder` as the system resolves it: `canonical` its path with
// every link, short name, drive mapping and spelling resolved (Windows:
// GetFinalPathNameByHandle, in the "X:\" or "\\server\share\" form; POSIX:
// realpath), ending in a separator, and `id` its file index or inode.
// False when it cannot be opened; `canonical` is "" when the code page
// cannot spell it.
bool FolderIdentityOf(const std::string& folder, std::string& canonical, uint64_t& id);
// FileIdentityOf of the bare `name` inside `folder`, reached through the
// folder the gate opened (Windows: the joined path).
bool FileIdentityIn(const DestFolder& folder, const std::string& name, FileIdentity& id);
// Returns the names, without the folder, of the files in `folder` (a path
// ending in its separator); folders are left out. Empty when the folder
// cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

// A file opened for reads and writes at given offsets: the archive that
// the program writes itself and the files it packs into it. Move-only;
// dropping it closes the file.
struct OpenedFile {
  OpenedFile() = default;
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();
  intptr_t handle = -1;
  std::string name;  // as it was opened, for the fault seam
};
enum class OpenFor {
  kRead,       // an existing regular file, read only, shared with its writers
  kUpdate,     // an existing regular file, read and written
  kCreateNew,  // a new file, read and written; fails when the name is taken
};
// Opens the bare `name` inside `folder` (a path with a default folder)
// into `file`. Never through a link at the name, and never anything but
// a regular file (a FIFO does not stall the open). Returns false with the
// system's `reason` ("No such file or directory").
bool OpenFileIn(const DestFolder& folder, const std::string& name, OpenFor purpose,
                OpenedFile& file, std::string& reason);
// Reads up to `length` bytes at `at` into `buffer`; `got` is what was
// read, less only at the file's end. The fault seam may fail it (kRead).
bool ReadFileAt(const OpenedFile& file, uint64_t at, char* buffer, size_t length, size_t& got,
                std::string& reason);
// Writes `length` bytes at `at`, all of them or fails. The fault seam
// may fail it (kWrite, as a full disk: "No space left on device").
bool WriteFileAt(const OpenedFile& file, uint64_t at, const char* buffer, size_t length,
                 std::string& reason);
// Cuts the file to `size` bytes. The fault seam may fail it (kTruncate).
bool TruncateFileTo(const OpenedFile& file, uint64_t size, std::string& reason);
// Puts what was written on the disk. The fault seam may fail it (kSync).
bool SyncFile(const OpenedFile& file, std::string& reason);
// What an archive records of a file it packs.
struct OpenedFileFacts {
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 UTC
  // The local date and time of `modified` rounded up to an even second,
  // as an archive's MS-DOS time holds it.
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // POSIX: st_mode (type and permission bits), uid and gid; Windows: 0.
  uint32_t mode = 0, uid = 0, gid = 0;
  bool read_only = false;  // no write permission for its owner
};
bool FactsOfFile(const OpenedFile& file, OpenedFileFacts& facts, std::string& reason);
// The file name `name` in UTF-8, as an archive stores a name that is not
// plain ASCII. Windows: converted from the ANSI code page. POSIX: a name
// that is valid UTF-8 as it is, any other read as Latin-1. False when it
// cannot be converted.
bool FileNameInUtf8(const std::string& name, std::string& utf8);
