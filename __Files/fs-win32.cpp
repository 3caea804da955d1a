// File-system primitives on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "file_fault.h"
#include "file_io_win32.h"
#include "fs.h"
#include "str_util.h"

// The system takes a forward slash for a backslash in every path.
const char* const kPathSeparators = "\\/:";
const char kPathDelimiter = '\\';

// Only the attributes are asked for, so the file is never opened and a sharing lock on it does not
// hide it. A folder gives false, and so does any failed query, a refused one included; NameTaken
// is the function that tells these apart.
bool FileExists(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(SystemPath(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The fault hook is asked before the system is touched, so a failure it injects leaves the file in
// place.
FileResult RemoveFile(const std::string& name) {
  if (FileFaultNow(FileOp::kDelete, name)) return FaultFailure(FileOp::kDelete);
  return DeleteFileW(SystemPath(name).c_str()) != FALSE ? FileSucceeded() : LastFileError();
}

// The name is taken by value because trimming changes it. Zero stands for an empty file as well as
// for a blank name, a missing file, a folder or a failed query, so a caller that must tell these
// apart needs another test.
uint64_t FileSizeOf(std::string file_name) {
  TrimSpaces(file_name);
  // A device name such as NUL opens as well; only a file is measured.
  if (file_name.empty() || !FileExists(file_name)) return 0;
  // A file that gbak or the archiver still holds open can be measured, and
  // so can one that another process keeps to itself: asking only for its
  // attributes meets no sharing.
  const HANDLE file = CreateFileW(SystemPath(file_name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  const bool ok = GetFileSizeEx(file, &size) != FALSE;
  CloseHandle(file);
  return ok ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// CREATE_NEW makes the test for the name and the creation one step: of two processes racing for a
// name, one gets kCreated and the other kExists. The new file is left empty and closed.
NewFile CreateNewFile(const std::string& name) {
  if (FileFaultNow(FileOp::kWrite, name)) return NewFile::kFailed;
  const HANDLE file =
      CreateFileW(SystemPath(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return NewFile::kCreated;
  }
  // Only a taken name becomes kExists, which tells a caller that another name may work; a missing
  // folder or refused access gives kFailed.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::kExists
                                                                     : NewFile::kFailed;
}

// An empty string still creates the file. When a later chunk fails, the chunks written before it
// stay in the file, so a failed result does not mean that nothing was added.
FileResult AppendToFile(const std::string& name, const std::string& bytes) {
  if (FileFaultNow(FileOp::kAppend, name)) return FaultFailure(FileOp::kAppend);
  // Opened for appending only, made when it is missing and never
  // truncated; each write goes to the file's end, whole.
  const HANDLE file =
      CreateFileW(SystemPath(name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFileError();
  FileResult result = FileSucceeded();
  for (std::size_t done = 0; result && done < bytes.size();) {
    // A chunk is at most 1 MiB, which always fits a DWORD: 2,621,440 bytes go out as 1,048,576,
    // 1,048,576 and 524,288.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD count = 0;
    if (WriteFile(file, bytes.data() + done, chunk, &count, nullptr) == FALSE) {
      result = LastFileError();
    } else if (count == 0) {
      // A write that takes nothing without an error is a full disk's.
      result = FileResult{false, ERROR_DISK_FULL, false};
    }
    // Advancing by what was taken, not by what was asked, lets a short write go on from where it
    // stopped.
    done += count;
  }
  CloseHandle(file);
  return result;
}

// A folder of that name counts as taken too, unlike in FileExists.
bool NameTaken(const std::string& name) {
  if (GetFileAttributesW(SystemPath(name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A name that cannot be looked at is not known to be free.
  const DWORD error = GetLastError();
  // A missing parent folder also means that the name is free. Any other error, such as refused
  // access, counts as taken, so a caller picking a free name errs towards another one.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

DestFolder::DestFolder(DestFolder&& other) noexcept
    : path(std::move(other.path)), handle(other.handle) {
  other.handle = -1;
}

DestFolder& DestFolder::operator=(DestFolder&& other) noexcept {
  // The old handle value is overwritten without being closed, which is right only as long as
  // nothing here stores a real handle in a DestFolder.
  path = std::move(other.path);
  handle = other.handle;
  other.handle = -1;
  return *this;
}

// No handle is ever opened here.
DestFolder::~DestFolder() = default;

// A folder's rights on Windows are its ACL, which the program leaves to the
// administrator, and a link in a path needs a privilege: every existing
// folder is accepted, by its path.
std::string AbsoluteFolder(const std::string& folder) {
  // The lengths are tested before the characters so that no index runs past the end. "C:" has only
  // two characters and goes on to be resolved against that drive's current folder.
  const auto separator = [](char ch) { return ch == '\\' || ch == '/'; };
  // A drive's root and a share ("X:\..." and "\\server\...") are
  // absolute; "X:name" and "\name" depend on the current folder and drive.
  if ((folder.size() >= 3 && folder[1] == ':' && separator(folder[2])) ||
      (folder.size() >= 2 && separator(folder[0]) && separator(folder[1]))) {
    return folder;
  }
  // With no buffer the call returns the size needed including the final null; with one it returns
  // the length without it. For "data" in C:\app the first call gives 12 and the second 11, the
  // length of C:\app\data.
  const DWORD length = GetFullPathNameA(folder.c_str(), 0, nullptr, nullptr);
  if (length == 0) return folder;
  std::string path(length, '\0');
  const DWORD written = GetFullPathNameA(folder.c_str(), length, &path[0], nullptr);
  // A result that no longer fits means the current folder changed between the two calls; the
  // folder is then returned as it was given.
  if (written == 0 || written >= length) return folder;
  path.resize(written);
  return path;
}

// The unnamed flag has no effect here. The folder is checked but not held open, so it can still
// vanish before a later call uses it. On success fault still holds the folder's name, so only the
// return value tells the outcome.
FolderCheck OpenDestFolder(const std::string& folder, bool, DestFolder& dest, std::string& fault) {
  dest = DestFolder();
  fault = folder;
  const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderCheck::kNotFound;
  }
  // The path is kept exactly as given, and the functions that take a DestFolder put the name
  // straight after it. It therefore has to end in a separator: "D:\out\" and "a.txt" give
  // D:\out\a.txt, while "D:\out" would give D:\outa.txt.
  dest.path = folder;
  return FolderCheck::kOpened;
}

bool NameTakenIn(const DestFolder& folder, const std::string& name) {
  return NameTaken(folder.path + name);
}

bool FileExistsIn(const DestFolder& folder, const std::string& name) {
  return FileExists(folder.path + name);
}

uint64_t FileSizeIn(const DestFolder& folder, const std::string& name) {
  return FileSizeOf(folder.path + name);
}

bool FileIdentityIn(const DestFolder& folder, const std::string& name, FileIdentity& id) {
  return FileIdentityOf(folder.path + name, id);
}

NewFile CreateNewFileIn(const DestFolder& folder, const std::string& name) {
  return CreateNewFile(folder.path + name);
}

FileResult AppendToFileIn(const DestFolder& folder, const std::string& name,
                          const std::string& bytes) {
  return AppendToFile(folder.path + name, bytes);
}

FileResult RemoveFileIn(const DestFolder& folder, const std::string& name) {
  return RemoveFile(folder.path + name);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, so no file is
// overwritten; without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning
// into a copy. Write-through holds the return back until the move is on disk. The fault hook is
// given the target's name, not the source's.
FileResult RenameNewIn(const DestFolder& folder, const std::string& from, const std::string& to) {
  if (FileFaultNow(FileOp::kRename, folder.path + to)) return FaultFailure(FileOp::kRename);
  if (MoveFileExW(SystemPath(folder.path + from).c_str(), SystemPath(folder.path + to).c_str(),
                  MOVEFILE_WRITE_THROUGH) == FALSE) {
    return LastFileError();
  }
  return FileSucceeded();
}

// Apart from an injected fault this reports success, so true does not prove that a flush took
// place.
bool SyncFolderIn(const DestFolder& folder, const std::string& name, std::string& reason) {
  if (FileFaultNow(FileOp::kSync, folder.path + name)) {
    reason = SystemErrorText(ERROR_DISK_FULL);
    return false;
  }
  // NTFS flushes a folder opened for writing; where the file system or the
  // account's rights allow no such handle or flush, its own log of the
  // change is all there is to wait for.
  const std::string path = folder.path + name;
  // The name may carry a folder of its own, so the parent is cut from the joined path: "D:\out\"
  // and "sub\a.txt" give D:\out\sub\. A path with no separator belongs to the current folder.
  const std::string::size_type end = path.find_last_of("\\/");
  const std::string parent = end == std::string::npos ? "." : path.substr(0, end + 1);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE dir = CreateFileW(SystemPath(parent).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return true;
  FlushFileBuffers(dir);
  CloseHandle(dir);
  return true;
}

// The answer is fixed and the file is not looked at, since access is a matter of the ACL.
bool FileReadableByOthers(const std::string&) { return false; }

// The figure is what the calling account may still use, which a disk quota can make smaller than
// the volume's free space. On failure bytes keeps its old value.
bool FreeSpaceOf(const std::string& folder, uint64_t& bytes) {
  ULARGE_INTEGER available;
  if (GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) == FALSE) return false;
  bytes = available.QuadPart;
  return true;
}

// An empty string means that there is nothing to report, not that the file was read: a missing
// file, a folder and errors outside the two groups below all give it.
std::string FileReadError(const std::string& name) {
  // A folder in the file's place, or a path the system cannot take, is
  // left to the settings service, which refuses its writes.
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::string();
  }
  // A process that has the file to itself (a scanner, a backup agent) is
  // waited for as a replace waits for it; past that the file cannot be read.
  const HANDLE file = OpenWithin(SystemPath(name), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, FileWaitMs(kReplaceWaitMs));
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return std::string();
  }
  // Relies on OpenWithin leaving the error of its last failed open in place, so no other system
  // call may come between.
  const DWORD error = GetLastError();
  // The words POSIX gives, so that a report reads the same on both.
  if (error == ERROR_ACCESS_DENIED) return "Permission denied";
  return HeldByOther(error) ? SystemErrorText(error) : std::string();
}

bool SharesNewFiles(const DestFolder&) { return false; }

// No test is made, so kOpened does not say that the file exists; a missing input shows only when
// it is opened.
FolderCheck CheckInputFile(const std::string&, std::string& fault) {
  fault.clear();
  return FolderCheck::kOpened;
}

bool ReadFileStartIn(const DestFolder& folder, const std::string& name, size_t length,
                     std::string& bytes) {
  return ReadFileStart(folder.path + name, length, bytes);
}

// The bytes go to a temporary file beside the target, are flushed, and only then take the target's
// name, so until the rename the old content stays untouched. Being in the same folder keeps both
// names on one volume, as a plain rename needs.
FileResult ReplaceFileWholeIn(const DestFolder& folder, const std::string& name,
                              const std::string& bytes) {
  const std::string path = folder.path + name;
  std::string temporary_name;
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // The process number keeps running programs apart, and the counter steps over leftovers: for
  // a.ini in process 4120 the first try is a.ini.new-4120-1, the next a.ini.new-4120-2.
  for (int counter = 1; file == INVALID_HANDLE_VALUE && counter <= 100; ++counter) {
    temporary_name =
        path + ".new-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter);
    temporary = SystemPath(temporary_name);
    // Opened with no sharing, so nobody else can open the half-written file.
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try; a missing folder or refused access would fail the
    // same way each time.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return LastFileError();
    }
  }
  if (file == INVALID_HANDLE_VALUE) return FileResult{false, ERROR_FILE_EXISTS, false};
  FileResult result = FileSucceeded();
  for (std::size_t done = 0; result && done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (WriteFile(file, bytes.data() + done, chunk, &written, nullptr) == FALSE) {
      result = LastFileError();
    } else if (written == 0) {
      result = FileResult{false, ERROR_DISK_FULL, false};
    }
    done += written;
  }
  // The flush comes before the rename, or a power loss could leave the target's name on content
  // that never reached the disk. It is also called after a failed write, but the test of result
  // keeps the first error.
  if (result && FileFaultNow(FileOp::kSync, temporary_name)) {
    result = FaultFailure(FileOp::kSync);
  } else if (FlushFileBuffers(file) == FALSE && result) {
    result = LastFileError();
  }
  // The handle has to be closed before the rename, because it shares nothing and would block it.
  if (CloseHandle(file) == FALSE && result) result = LastFileError();
  // A collector or a scanner reading the old file holds it only for a
  // while; the rename waits for it.
  if (result) {
    // RenameOverWithin returns the error code itself, with 0 for success, so GetLastError is not
    // asked.
    const DWORD error = RenameOverWithin(temporary, SystemPath(path), FileWaitMs(kReplaceWaitMs));
    if (error != 0) result = FileResult{false, static_cast<int>(error), false};
  }
  // Every failure after the creation ends here, so no temporary file is left behind on purpose.
  // The result is already filled in, and a failed delete cannot replace the real error.
  if (!result) DeleteFileW(temporary.c_str());
  return result;
}

// A file shorter than length is no failure: bytes is cut to what was there and the result is true.
// When the open fails bytes is left as it was.
bool ReadFileStart(const std::string& name, size_t length, std::string& bytes) {
  // A collector or a scanner that has the file to itself is waited for.
  const HANDLE file = OpenWithin(SystemPath(name), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, FileWaitMs(kReplaceWaitMs));
  if (file == INVALID_HANDLE_VALUE) return false;
  // A device such as NUL or a pipe can be opened by name too; only a disk file is read.
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  // The whole of length is allocated up front, whatever the file's size, so callers should ask for
  // no more than they need.
  bytes.assign(ok ? length : 0, '\0');
  size_t got = 0;
  while (ok && got < length) {
    // ReadFile counts in a DWORD, so a larger request is split: 3 GiB takes at least three reads
    // of 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(length - got, 1u << 30));
    DWORD n = 0;
    ok = ReadFile(file, &bytes[got], want, &n, nullptr) != FALSE;
    if (!ok || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  // After a read error bytes keeps what arrived before it, so the return value has to be checked
  // first.
  bytes.resize(got);
  return ok;
}

// Gives only plain disk files an identity; folders, links and devices are refused, and id is then
// left unchanged. The device and file_id together name the file, while size and time let a caller
// notice changed content.
bool FileIdentityOf(const std::string& name, FileIdentity& id) {
  // The reparse point itself is opened, never the file it leads to; asking
  // for no access lets every other handle stay as it is.
  const HANDLE file = CreateFileW(
      SystemPath(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  // The order matters: info is filled only when the first call succeeds, and the attributes are
  // read from it last.
  const bool ok =
      GetFileInformationByHandle(file, &info) != FALSE && GetFileType(file) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  CloseHandle(file);
  if (!ok) return false;
  id.device = info.dwVolumeSerialNumber;
  // The two halves make one 64-bit number: high 2 and low 5 give 2 * 4294967296 + 5 = 8589934597.
  id.file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Kept as raw 100 ns ticks, not as the Unix seconds that FactsOfFile gives, so the two must not
  // be compared.
  id.time = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
            info.ftLastWriteTime.dwLowDateTime;
  return true;
}

// True means that id is set; canonical can still be empty when the path could not be had or
// spelled, so callers have to test it separately. The index in id is unique only within one
// volume.
bool FolderIdentityOf(const std::string& folder, std::string& canonical, uint64_t& id) {
  canonical.clear();
  const HANDLE opened = CreateFileW(SystemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  // Room for the longest path that Windows handles, 32,767 characters and a null.
  std::wstring path(32768, L'\0');
  const bool ok = GetFileInformationByHandle(opened, &info) != FALSE &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD length =
      ok ? GetFinalPathNameByHandleW(opened, &path[0], static_cast<DWORD>(path.size()),
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
         : 0;
  CloseHandle(opened);
  if (!ok) return false;
  id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // On success the length leaves out the null, and when the buffer is too small it is the size
  // needed, so a length not below the buffer's size means that no path was written.
  if (length == 0 || length >= path.size()) return true;
  path.resize(length);
  // The UNC form is tested first because it also begins with the shorter prefix:
  // \\?\UNC\server\share has to become \\server\share, while cutting four characters would leave
  // UNC\server\share.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
    path = path.substr(4);
  }
  if (path.empty() || path.back() != L'\\') path += L'\\';
  std::string narrow(path.size() * 2 + 1, '\0');
  BOOL lossy = FALSE;
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), &narrow[0],
                          static_cast<int>(narrow.size()), nullptr, &lossy);
  // When a character had to be replaced by the default one, the text would name another folder or
  // none, so canonical stays empty.
  if (bytes > 0 && !lossy) canonical = narrow.substr(0, static_cast<std::size_t>(bytes));
  return true;
}

// The folder has to end in a separator, because the pattern is put straight after it. Names come
// without the folder, in the order the system gives them; a failed search gives the same empty
// list as a folder without files.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(SystemPath(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // In a do-while loop continue goes to the condition, so the next entry is still fetched.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // A name the ANSI code page cannot spell could not be reached by it.
    char name[MAX_PATH * 2];
    BOOL lossy = FALSE;
    // A length of -1 converts the final null as well, which push_back needs to find the end of the
    // name.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof name, nullptr, &lossy);
    if (length > 0 && !lossy) names.push_back(name);
  } while (FindNextFileW(search, &found) != FALSE);
  FindClose(search);
  return names;
}

namespace {

HANDLE HandleOf(const OpenedFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// Splits a 64-bit position into the two halves that OVERLAPPED holds: 5368709136, which is 5 GiB
// and 16 bytes, becomes OffsetHigh 1 and Offset 1073741840. The rest, the event included, has to
// be zero.
OVERLAPPED At(uint64_t at) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return where;
}

}  // namespace

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : handle(other.handle), name(std::move(other.name)) {
  // The source gives up the handle; otherwise both destructors would close it, and the second
  // close could hit an unrelated handle that got the same number.
  other.handle = -1;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle != -1) CloseHandle(HandleOf(*this));
    handle = other.handle;
    name = std::move(other.name);
    other.handle = -1;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (handle != -1) CloseHandle(HandleOf(*this));
}

// A reader lets others read, write and delete the file; the other purposes open it for reading and
// writing and let others only read. The file argument changes only on success, so a failed open
// leaves the one it held still open.
bool OpenFileIn(const DestFolder& folder, const std::string& name, OpenFor purpose,
                OpenedFile& file, std::string& reason) {
  const std::string path = folder.path + name;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  if (purpose == OpenFor::kRead) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (purpose == OpenFor::kCreateNew) {
    // Creation fails when the name exists, so an existing file is never taken over. The fault hook
    // is asked for this purpose alone.
    disposition = CREATE_NEW;
    if (FileFaultNow(FileOp::kWrite, path)) {
      reason = SystemErrorText(ERROR_DISK_FULL);
      return false;
    }
  }
  // A reparse point at the name is opened itself, never followed. A reader
  // of the archive (a scanner, a backup agent) that keeps others out is
  // waited for as a replace waits for it.
  const HANDLE opened =
      OpenWithin(SystemPath(path), access, share, disposition,
                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, FileWaitMs(kReplaceWaitMs));
  if (opened == INVALID_HANDLE_VALUE) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // The type is tested first and the attributes last, since info is valid only after the middle
  // call succeeds. The reason is a fixed code because a file of the wrong kind sets no last error.
  if (GetFileType(opened) != FILE_TYPE_DISK || !GetFileInformationByHandle(opened, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(opened);
    reason = SystemErrorText(ERROR_INVALID_FUNCTION);
    return false;
  }
  // Assigning an empty OpenedFile closes whatever file held before; from here on it owns the new
  // handle.
  file = OpenedFile();
  file.handle = reinterpret_cast<intptr_t>(opened);
  // The full path is kept for the fault hooks of the later calls, which otherwise work by handle
  // alone.
  file.name = path;
  return true;
}

// True with got below length means that the file ended there, so a caller needing the full length
// has to compare the two. After an error got tells how much of the buffer was filled.
bool ReadFileAt(const OpenedFile& file, uint64_t at, char* buffer, size_t length, size_t& got,
                std::string& reason) {
  got = 0;
  if (FileFaultNow(FileOp::kRead, file.name)) {
    reason = SystemErrorText(ERROR_IO_DEVICE);
    return false;
  }
  while (got < length) {
    // The position goes with each read, so the result does not depend on where an earlier call
    // left the file pointer.
    OVERLAPPED where = At(at + got);
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(length - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(HandleOf(file), buffer + got, ask, &n, &where)) {
      const DWORD error = GetLastError();
      // With an OVERLAPPED, a read that starts at or past the end fails with this error instead of
      // returning zero bytes, so it is an end and not a fault.
      if (error == ERROR_HANDLE_EOF) break;
      reason = SystemErrorText(error);
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

// Writing past the end makes the file longer. A failure part of the way leaves the earlier chunks
// written, and the caller gets no count of them.
bool WriteFileAt(const OpenedFile& file, uint64_t at, const char* buffer, size_t length,
                 std::string& reason) {
  if (FileFaultNow(FileOp::kWrite, file.name)) {
    reason = SystemErrorText(ERROR_DISK_FULL);
    return false;
  }
  size_t done = 0;
  while (done < length) {
    OVERLAPPED where = At(at + done);
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD n = 0;
    const BOOL written = WriteFile(HandleOf(file), buffer + done, ask, &n, &where);
    // A write that succeeds but takes nothing would loop forever, so it is treated as a full disk.
    if (!written || n == 0) {
      reason = SystemErrorText(!written ? GetLastError() : ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  return true;
}

bool TruncateFileTo(const OpenedFile& file, uint64_t size, std::string& reason) {
  if (FileFaultNow(FileOp::kTruncate, file.name)) {
    reason = SystemErrorText(ERROR_IO_DEVICE);
    return false;
  }
  // Sets the length by handle in one call, without moving the file pointer to the new end first. A
  // size above the present one makes the file longer.
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end)) return true;
  reason = SystemErrorText(GetLastError());
  return false;
}

// FlushFileBuffers needs write access, so this fails for a file opened with OpenFor::kRead.
bool SyncFile(const OpenedFile& file, std::string& reason) {
  if (FileFaultNow(FileOp::kSync, file.name)) {
    reason = SystemErrorText(ERROR_DISK_FULL);
    return false;
  }
  if (FlushFileBuffers(HandleOf(file))) return true;
  reason = SystemErrorText(GetLastError());
  return false;
}

bool FactsOfFile(const OpenedFile& file, OpenedFileFacts& facts, std::string& reason) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(file), &info)) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  facts.modified = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  // Rounded up to an even second, as an archive's MS-DOS time keeps it.
  const uint64_t even = (ticks / 10000000u + (ticks / 10000000u) % 2) * 10000000u;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(even & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(even >> 32);
  FILETIME local;
  SYSTEMTIME parts;
  // When a conversion fails the calendar fields keep what the caller put there, and the function
  // still returns true.
  if (FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, &parts)) {
    facts.year = parts.wYear;
    facts.month = parts.wMonth;
    facts.day = parts.wDay;
    facts.hour = parts.wHour;
    facts.minute = parts.wMinute;
    facts.second = parts.wSecond;
  }
  facts.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

// Goes from the ANSI code page through UTF-16 to UTF-8, asking each conversion for its length
// before making it. In code page 1252 the byte FC becomes U+00FC and then the bytes C3 BC. On
// failure utf8 is empty.
bool FileNameInUtf8(const std::string& name, std::string& utf8) {
  utf8.clear();
  // The conversion call rejects a length of zero, so an empty name has to be answered before it.
  if (name.empty()) return true;
  // MB_ERR_INVALID_CHARS makes bytes that the code page does not define a failure, not a silently
  // changed name.
  const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                              static_cast<int>(name.size()), nullptr, 0);
  if (wide_length <= 0) return false;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      &wide[0], wide_length);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  utf8.assign(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, &utf8[0], length, nullptr, nullptr);
  return true;
}

bool MakePrivateFolderIn(const DestFolder& folder, const std::string& lead, std::string& name,
                         std::string& reason) {
  // Protected from the parent's entries: full control for the owner alone,
  // handed on to every file and folder made inside.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1,
                                                           &descriptor, nullptr) == FALSE) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  // The descriptor goes in with the creation itself, so the folder never exists with wider rights.
  // FALSE keeps the handle from being inherited by child processes.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  bool made = false;
  DWORD error = ERROR_ALREADY_EXISTS;
  // Only a taken name leads to another try; any other error ends the loop, as it would come back
  // each time. After 100 taken names the last error is reported.
  for (int attempt = 0; attempt < 100 && !made; ++attempt) {
    std::string candidate = lead;
    // 36 is the number of characters in kLetters without its null; six of them allow 36^6 =
    // 2,176,782,336 names.
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % 36];
    if (FileFaultNow(FileOp::kWrite, folder.path + candidate)) {
      error = ERROR_DISK_FULL;
      break;
    }
    if (CreateDirectoryW(SystemPath(folder.path + candidate).c_str(), &attributes) != FALSE) {
      // The name is given back without the folder, ready for the functions that take a DestFolder,
      // and is set only on success.
      name = candidate;
      made = true;
      break;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  // The system allocated the descriptor, so it is freed here, where every way out of the loop
  // arrives. The error was saved before, since this call may change the last one.
  LocalFree(descriptor);
  if (!made) reason = SystemErrorText(error);
  return made;
}

// RemoveDirectoryW removes only an empty folder, so the files inside have to be deleted first.
FileResult RemoveFolderIn(const DestFolder& folder, const std::string& name) {
  if (FileFaultNow(FileOp::kDelete, folder.path + name)) return FaultFailure(FileOp::kDelete);
  return RemoveDirectoryW(SystemPath(folder.path + name).c_str()) != FALSE ? FileSucceeded()
                                                                          : LastFileError();
}
