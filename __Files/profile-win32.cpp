// The private-profile service on Windows: the system's own functions, one
// call per key, under the program's own lock. The functions take no lock,
// and a write of theirs rewrites the file where it stands, so a run that
// read while another one wrote would read defaults and write them back for
// good, and a run killed while the system rewrites the file would leave it
// cut short. Every access therefore holds a byte-range lock on a lock file
// beside the settings file, and a hold's writes go to a copy of the file
// that then replaces it whole.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "file_fault.h"
#include "file_io_win32.h"
#include "profile.h"
#include "profile_text.h"

namespace {

// The lock file's name is the settings file's with this added.
const wchar_t kLockSuffix[] = L".lock";
// How often the lock is asked for while another hold has it.
const DWORD kLockRetryMs = 20;

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::wstring::size_type>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  wide.pop_back();
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::string::size_type>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

// The full path of the file that the system's functions read and write for
// `file`; empty when they cannot take it. They work on the full path in a
// buffer of MAX_PATH characters and do not refuse a longer one but read and
// write a file of some other name, so such a path is refused here. A bare
// file name stands for a file in the Windows folder.
std::wstring ServicePath(const std::string& file) {
  std::wstring name = Wide(file);
  if (name.empty()) return std::wstring();
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    wchar_t folder[MAX_PATH];
    const UINT folder_length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (folder_length == 0 || folder_length >= MAX_PATH) return std::wstring();
    name = std::wstring(folder, folder_length) + L"\\" + name;
  }
  // The size asked for counts the terminating zero.
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || needed > MAX_PATH) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), needed, &full[0], nullptr);
  if (written == 0 || written >= needed) return std::wstring();
  full.resize(written);
  return full;
}

// How many names a hold's copy may try before the write is refused.
const int kCopyNames = 100;

// The name of the copy that a hold's writes go to, the `attempt`th tried:
// the settings file's own with its last character made "~", then with its
// last three made "~" and two digits, so that it is never longer than the
// settings file's and the system's functions take it wherever they take
// that. A copy is a new file of this hold's own (CREATE_NEW): a name that
// is taken, by what a killed run left (read-only perhaps) or by anything
// else, is passed over and never written or deleted.
std::wstring CopyPath(const std::wstring& path, int attempt) {
  std::wstring copy = path;
  if (attempt == 0) {
    copy.back() = copy.back() == L'~' ? L'$' : L'~';
    return copy;
  }
  const std::wstring::size_type name = copy.find_last_of(L"\\/:") + 1;
  if (copy.size() - name < 3) return std::wstring();
  const wchar_t tens = static_cast<wchar_t>(L'0' + attempt / 10);
  const wchar_t ones = static_cast<wchar_t>(L'0' + attempt % 10);
  copy.replace(copy.size() - 3, 3, std::wstring{L'~', tens, ones});
  return copy == path ? std::wstring() : copy;
}

// Lets go of the system's cached copy of `file` (Wine keeps one per process
// and trusts it while the file's write time is unchanged), so that the next
// call reads the file.
void DropCachedCopy(const std::string& file) {
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
}

// Takes the lock of the open lock file `lock` within `wait_ms`. The first
// byte is locked, exclusively, whatever the hold is for: a hold is short,
// and a shared lock would let an account that may only read the lock file
// keep every writer out.
bool LockWithin(HANDLE lock, uint32_t wait_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
    if (GetTickCount() - start >= wait_ms) return false;
    Sleep(kLockRetryMs);
  }
}

// What every handle of ours on the settings file or a copy shares: every
// access, so that the system's functions, and a reader that shares the
// file, open it beside it, while a process that asks for the file alone
// is refused as long as the handle is open.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads the whole file open as `file` into `bytes`, from its start.
bool ReadWhole(HANDLE file, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(bytes.size());
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(bytes.size()) >> 32);
    DWORD count = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &count, &at)) {
      return GetLastError() == ERROR_HANDLE_EOF;
    }
    if (count == 0) return true;
    bytes.append(buffer, count);
  }
}

// Opens `path` for reading, shared with every access (kShareAll), waiting
// up to kReplaceWaitMs for a process that has it open without sharing or
// locked. Returns the handle, or INVALID_HANDLE_VALUE with the last error.
HANDLE OpenShared(const std::wstring& path) {
  return OpenWithin(LongForm(path), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    FileWaitMs(kReplaceWaitMs));
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, bool& exists) {
  bytes.clear();
  exists = false;
  const HANDLE file = OpenShared(path);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  exists = true;
  const bool ok = ReadWhole(file, bytes);
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

// Makes a new file of its own beside `path` for a hold's copy, holding
// `bytes` and on disk when this returns; its name goes to `copy`, and a
// handle that reads it to `guard`: while that stays open, no other process
// (a scanner that looks at every new file) can take the copy for itself
// and make the system's writes or the rename fail. Returns 0, or the
// system's error; `copy` then names the file that failed.
DWORD WriteNewCopy(const std::wstring& path, const std::string& bytes, std::wstring& copy,
                   HANDLE& guard) {
  guard = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kCopyNames && file == INVALID_HANDLE_VALUE; ++attempt) {
    const std::wstring name = CopyPath(path, attempt);
    if (name.empty()) break;
    copy = name;
    file = CreateFileW(LongForm(copy).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      // A name whose file waits to be deleted (access denied) is taken too.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
          error != ERROR_ACCESS_DENIED) {
        return error;
      }
    }
  }
  if (file == INVALID_HANDLE_VALUE) return error;
  DWORD written = 0;
  bool ok = (bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                         &written, nullptr) &&
                               written == bytes.size())) &&
            FlushFileBuffers(file);
  // The guard only reads: a handle that writes would refuse the system's
  // own opens that share reading only.
  if (ok) {
    guard = CreateFileW(LongForm(copy).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = guard != INVALID_HANDLE_VALUE;
  }
  error = ok ? 0 : GetLastError();
  if (!ok) DeleteFileW(LongForm(copy).c_str());
  CloseHandle(file);
  return ok ? 0 : (error != 0 ? error : ERROR_WRITE_FAULT);
}

// Closes `handle` when it is open, and marks it closed.
void CloseOpen(HANDLE& handle) {
  if (handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// Puts what the system's functions wrote to `copy` on disk.
bool FlushFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  return ok;
}

// Puts `copy` in the place of `path` in one step, so that the file is the
// old one or the new one whenever it is looked at. A rename, not
// ReplaceFileW, which moves the old file away first (under Wine at least),
// so that a run killed in between would leave no file at all. A process
// that has the file open (an editor, a backup agent, a scanner) makes the
// system refuse; the rename waits for it up to kReplaceWaitMs. Returns 0 or
// the system's error.
DWORD ReplaceWithCopy(const std::wstring& path, const std::wstring& copy) {
  return RenameOverWithin(LongForm(copy), LongForm(path), FileWaitMs(kReplaceWaitMs));
}

// A hold's copy is noted in the lock file while it is there: "copy", its
// volume serial and file index, and its full path in UTF-8, separated by
// tabs. A hold that ends as it should clears the note; one whose process
// was killed leaves it, and the next hold for a write, under the same
// lock, removes the copy when its identity is still the one noted. A file
// at that name that is not the copy (a user's, a later one) is never
// touched, and neither is a copy that no note names.
const char kCopyNote[] = "copy";

// The identity of the file open as `file`: volume serial and file index.
bool IdentityOf(HANDLE file, DWORD& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Replaces the text of the lock file `lock`, whose lock this hold has.
void WriteNote(HANDLE lock, const std::string& text) {
  OVERLAPPED at{};
  DWORD written = 0;
  if (!text.empty()) WriteFile(lock, text.data(), static_cast<DWORD>(text.size()), &written, &at);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(written);
  if (SetFilePointerEx(lock, end, nullptr, FILE_BEGIN)) SetEndOfFile(lock);
}

// Notes `copy`, open as `guard`, in the lock file `lock`.
void NoteCopy(HANDLE lock, const std::wstring& copy, HANDLE guard) {
  DWORD volume = 0;
  uint64_t index = 0;
  if (lock == INVALID_HANDLE_VALUE || !IdentityOf(guard, volume, index)) return;
  const int length = WideCharToMultiByte(CP_UTF8, 0, copy.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return;
  std::string name(static_cast<std::string::size_type>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, copy.c_str(), -1, &name[0], length, nullptr, nullptr);
  name.pop_back();
  WriteNote(lock, std::string(kCopyNote) + "\t" + std::to_string(volume) + "\t" +
                      std::to_string(index) + "\t" + name + "\n");
}

// Removes the copy that the lock file `lock` notes, when it is still the
// file noted, and clears the note; a copy that another process keeps open
// stays noted for the next hold.
void RemoveNotedCopy(HANDLE lock) {
  char buffer[4096];
  DWORD count = 0;
  OVERLAPPED at{};
  if (!ReadFile(lock, buffer, sizeof buffer, &count, &at) || count == 0) return;
  const std::string note(buffer, count);
  const std::string::size_type first = note.find('\t');
  const std::string::size_type second = note.find('\t', first + 1);
  const std::string::size_type third = note.find('\t', second + 1);
  const std::string::size_type end = note.find('\n', third + 1);
  if (note.compare(0, first, kCopyNote) != 0 || third == std::string::npos ||
      end == std::string::npos) {
    WriteNote(lock, "");
    return;
  }
  const DWORD volume = std::strtoul(note.c_str() + first + 1, nullptr, 10);
  const uint64_t index = std::strtoull(note.c_str() + second + 1, nullptr, 10);
  const std::string name = note.substr(third + 1, end - third - 1);
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring copy(static_cast<std::wstring::size_type>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &copy[0], length);
  copy.pop_back();
  // The name itself is opened, never what a reparse point there leads to.
  const HANDLE file =
      CreateFileW(LongForm(copy).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (HeldByOther(GetLastError())) return;
    WriteNote(lock, "");
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  DWORD found_volume = 0;
  uint64_t found_index = 0;
  const bool same = IdentityOf(file, found_volume, found_index) && found_volume == volume &&
                    found_index == index && GetFileInformationByHandle(file, &info) &&
                    (info.dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (same) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(file);
  WriteNote(lock, "");
}

}  // namespace

struct ProfileHoldState {
  ~ProfileHoldState() {
    CloseOpen(reader);
    if (lock == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    UnlockFileEx(lock, 0, 1, 0, &at);
    CloseHandle(lock);
  }
  std::string file;
  std::wstring path;  // the service's full path of `file`; empty when it cannot take it
  HANDLE lock = INVALID_HANDLE_VALUE;
  // The file itself, open for reading and shared with every access while
  // the hold reads it (kShareAll); closed when there is none.
  HANDLE reader = INVALID_HANDLE_VALUE;
};

ProfileHold::ProfileHold() = default;
ProfileHold::~ProfileHold() = default;
ProfileHold::ProfileHold(ProfileHold&& other) noexcept = default;
ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept = default;

bool HoldProfile(const std::string& file, ProfileAccess access, ProfileHold& hold,
                 uint32_t wait_ms, std::string* failure) {
  if (failure != nullptr) failure->clear();
  hold.state.reset();
  auto state = std::make_unique<ProfileHoldState>();
  state->file = file;
  state->path = ServicePath(file);
  // A file the service cannot take is never read or written, so there is
  // nothing to lock, and no lock file is made beside it. A file that is not
  // there has nothing to read, and a write that makes it meanwhile makes it
  // whole: a read of it needs no lock (and leaves no lock file beside a
  // file that the program never writes).
  const bool lock_needed =
      !state->path.empty() &&
      (access == ProfileAccess::kWrite ||
       GetFileAttributesW(LongForm(state->path).c_str()) != INVALID_FILE_ATTRIBUTES);
  if (lock_needed) {
    // The lock file is reached by the same folder as the settings file, so
    // every spelling of that folder (another drive letter for it, its short
    // name, a link to it) meets the same lock. Opening it for writing takes
    // the right to write that folder or the lock file: the accounts that
    // may write the settings file. The system lets the lock go when its
    // holder ends, however it ends.
    // A read makes no lock file: where there is none, no write has held the
    // lock yet, and every write replaces the file whole.
    // A process that has it to itself (a scanner) is waited for.
    state->lock = OpenWithin(LongForm(state->path + kLockSuffix), GENERIC_READ | GENERIC_WRITE,
                             kShareAll,
                             access == ProfileAccess::kWrite ? OPEN_ALWAYS : OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, FileWaitMs(kReplaceWaitMs));
    // An account that may not write there cannot write the settings file
    // either; it reads without the lock, and since every write replaces the
    // file whole, it reads the old file or the new one.
    if (state->lock == INVALID_HANDLE_VALUE && access == ProfileAccess::kWrite) return false;
    if (state->lock != INVALID_HANDLE_VALUE && !LockWithin(state->lock, FileWaitMs(wait_ms))) {
      CloseHandle(state->lock);
      state->lock = INVALID_HANDLE_VALUE;
      return false;
    }
    if (state->lock != INVALID_HANDLE_VALUE && access == ProfileAccess::kWrite) {
      RemoveNotedCopy(state->lock);
    }
  }
  // The system's functions take a file they cannot open for one that is
  // not there, and read the default for every key: a value that the start
  // would then take, and a write-back would keep for good. The hold opens
  // the file itself first, waiting for a process that has it to itself,
  // and keeps it open, shared, so that no other can take it while the
  // hold reads; a file that stays held past the wait fails the hold. A
  // folder in its place is left to the system, which reads defaults and
  // refuses the writes.
  if (!state->path.empty()) {
    state->reader = OpenShared(state->path);
    const DWORD error = state->reader == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    const DWORD attributes = GetFileAttributesW(LongForm(state->path).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && !folder) {
      if (failure != nullptr) *failure = file + " - " + SystemErrorText(error);
      return false;
    }
  }
  // The system functions may answer from a copy of the file that they read
  // before another run's write, if the file's times did not change in
  // between. Letting that copy go makes the reads of this hold see the file.
  if (!state->path.empty()) DropCachedCopy(file);
  hold.state = std::move(state);
  return true;
}

std::string ReadHeldProfile(const ProfileHold& hold, const std::string& section,
                            const std::string& key, const std::string& default_value) {
  if (!hold.state || hold.state->path.empty()) return ProfileDefault(default_value);
  char buffer[2048];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                                buffer, sizeof buffer, hold.state->file.c_str());
  return std::string(buffer, length);
}

namespace {

// The names GetPrivateProfileStringA lists when it is given no key (the
// keys of `section`) or no section either (the sections): each ends in a
// zero, the list in a second one. A list cut by the buffer is read again
// with a larger one.
std::vector<std::string> HeldNames(const ProfileHold& hold, const char* section) {
  std::vector<std::string> names;
  if (!hold.state || hold.state->path.empty()) return names;
  std::vector<char> buffer(4096);
  DWORD length = 0;
  for (;;) {
    length = GetPrivateProfileStringA(section, nullptr, "", buffer.data(),
                                      static_cast<DWORD>(buffer.size()), hold.state->file.c_str());
    if (length + 2 < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  for (DWORD begin = 0; begin < length;) {
    const std::string name(buffer.data() + begin);
    begin += static_cast<DWORD>(name.size()) + 1;
    names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> HeldProfileSections(const ProfileHold& hold) {
  return HeldNames(hold, nullptr);
}

std::vector<std::string> HeldProfileKeys(const ProfileHold& hold, const std::string& section) {
  return HeldNames(hold, section.c_str());
}

bool WriteHeldProfile(ProfileHold& hold, const std::string& section,
                      const std::vector<ProfileEntry>& entries, std::string* failure) {
  if (failure != nullptr) failure->clear();
  if (!hold.state || hold.state->path.empty()) return false;
  const std::wstring& path = hold.state->path;
  // Names the file that failed and the system's reason.
  const auto failed = [failure](const std::wstring& file, DWORD error) {
    if (failure != nullptr) *failure = Narrow(file) + " - " + SystemErrorText(error);
    return false;
  };
  // A file that its owner made read-only is refused, as the system's own
  // write would refuse it, although a rename could replace it.
  const DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  // The file as the hold opened it (none when there was none).
  std::string before;
  if (hold.state->reader != INVALID_HANDLE_VALUE && !ReadWhole(hold.state->reader, before)) {
    return failed(path, GetLastError());
  }

  // The copy starts as the file's bytes (empty for a missing file, which
  // the system's functions take alike), and they write into it as they
  // would into the file.
  std::wstring copy;
  HANDLE guard = INVALID_HANDLE_VALUE;
  const DWORD copy_error = WriteNewCopy(path, before, copy, guard);
  if (copy_error != 0) return failed(copy.empty() ? path : copy, copy_error);
  HANDLE lock = hold.state->lock;
  NoteCopy(lock, copy, guard);
  // The note goes once the copy has gone, or is the file.
  const auto done = [lock, &guard](bool result) {
    CloseOpen(guard);
    if (lock != INVALID_HANDLE_VALUE) WriteNote(lock, "");
    return result;
  };
  const std::string copy_name = Narrow(copy);
  DropCachedCopy(copy_name);
  const auto write_all = [&] {
    for (const ProfileEntry& entry : entries) {
      if (WritePrivateProfileStringA(section.c_str(), entry.key.c_str(), entry.value.c_str(),
                                     copy_name.c_str()) == FALSE) {
        return false;
      }
    }
    return true;
  };
  bool ok = write_all();
  // A system whose writes want the copy to themselves (the guard only
  // reads, and shares everything) gets it without the guard; the writes
  // are made anew, which gives the same text.
  if (!ok && GetLastError() == ERROR_SHARING_VIOLATION && guard != INVALID_HANDLE_VALUE) {
    CloseOpen(guard);
    DropCachedCopy(copy_name);
    ok = write_all();
  }
  DWORD error = ok ? 0 : GetLastError();
  // Flushes what the system may still hold of the copy, and lets it go: the
  // next hold's copy is another file.
  if (ok) DropCachedCopy(copy_name);

  std::string after;
  bool copy_exists = false;
  if (ok) {
    ok = ReadWholeFile(copy, after, copy_exists) && copy_exists;
    if (!ok) error = GetLastError();
  }
  // A write that leaves the text as it is replaces nothing (and makes no
  // file where there was none).
  if (ok && after == before) {
    DeleteFileW(LongForm(copy).c_str());
    return done(true);
  }
  if (ok) {
    ok = FlushFile(copy);
    if (!ok) error = GetLastError();
  }
  std::wstring failed_file = copy;
  if (ok) {
    // The hold's own handle of the file would refuse the rename over it;
    // the copy's stays open through the rename, so that nobody takes it
    // for itself before it is in place.
    CloseOpen(hold.state->reader);
    error = FileFaultNow(FileOp::kRename, hold.state->file) ? ERROR_ACCESS_DENIED
                                                            : ReplaceWithCopy(path, copy);
    ok = error == 0;
    failed_file = path;
  }
  if (!ok) {
    // Removed once the guard closes (it shares deletion).
    DeleteFileW(LongForm(copy).c_str());
    return done(failed(failed_file, error != 0 ? error : ERROR_WRITE_FAULT));
  }
  done(true);
  DropCachedCopy(hold.state->file);
  return true;
}
