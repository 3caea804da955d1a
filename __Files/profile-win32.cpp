// The private-profile service on Windows: the system's own functions, one
// call per key, under the program's own lock. The functions take no lock,
// and a write of theirs rewrites the file, so a run that read while another
// one wrote would read defaults and write them back for good. Every access
// therefore holds a named mutex of the settings file's full path.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>

#include "profile.h"
#include "profile_text.h"

namespace {

// The system's functions work on the settings file's full path in a buffer
// of MAX_PATH characters. They do not refuse a longer one but read and write
// a file of some other name, so such a path is refused here.
bool ServiceTakesPath(const std::string& file) {
  const int length = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring name(static_cast<std::wstring::size_type>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &name[0], length);
  name.pop_back();
  // A bare file name stands for a file in the Windows folder.
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    wchar_t folder[MAX_PATH];
    const UINT folder_length = GetWindowsDirectoryW(folder, MAX_PATH);
    return folder_length > 0 && folder_length < MAX_PATH &&
           folder_length + 1 + name.size() < MAX_PATH;
  }
  // The size asked for counts the terminating zero.
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  return needed > 0 && needed <= MAX_PATH;
}

// The name of the lock of `file`: one for every spelling of its full path,
// whatever the case of its letters. A hash keeps the name within the limit
// of object names and free of backslashes. The global namespace lets a run
// of the scheduler's account and one of an operator's session meet.
std::wstring LockName(const std::string& file) {
  std::wstring path;
  const int length = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
  if (length > 0) {
    std::wstring name(static_cast<std::wstring::size_type>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &name[0], length);
    const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
      path.resize(needed);
      const DWORD written = GetFullPathNameW(name.c_str(), needed, &path[0], nullptr);
      path.resize(written < needed ? written : 0);
    }
    if (path.empty()) path = name.substr(0, name.size() - 1);
  }
  if (!path.empty()) CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
  // FNV-1a over the UTF-16 code units.
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : path) {
    hash = (hash ^ static_cast<uint16_t>(unit)) * 1099511628211ull;
  }
  std::wstring name = L"Global\\vorta_lemsk-settings-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
}

// Opens or makes the lock of `file`. Any account may wait for it and let it
// go, so that runs of different accounts on one settings file meet; only the
// system and administrators may do more with it.
HANDLE OpenLock(const std::string& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)(A;;0x00100001;;;AU)", SDDL_REVISION_1,
          &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  const HANDLE lock =
      CreateMutexExW(&attributes, LockName(file).c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  if (descriptor != nullptr) LocalFree(descriptor);
  return lock;
}

}  // namespace

struct ProfileHoldState {
  ~ProfileHoldState() {
    if (lock == nullptr) return;
    ReleaseMutex(lock);
    CloseHandle(lock);
  }
  std::string file;
  HANDLE lock = nullptr;
};

ProfileHold::ProfileHold() = default;
ProfileHold::~ProfileHold() = default;
ProfileHold::ProfileHold(ProfileHold&& other) noexcept = default;
ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept = default;

bool HoldProfile(const std::string& file, ProfileAccess /*access*/, ProfileHold& hold,
                 uint32_t wait_ms) {
  hold.state.reset();
  const HANDLE lock = OpenLock(file);
  if (lock == nullptr) return false;
  // An abandoned lock was held by a run that ended without letting it go; it
  // is ours now all the same.
  const DWORD waited = WaitForSingleObject(lock, wait_ms);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(lock);
    return false;
  }
  auto state = std::make_unique<ProfileHoldState>();
  state->file = file;
  state->lock = lock;
  // The system functions may answer from a copy of the file that they read
  // before another run's write, if the file's times did not change in
  // between. Letting that copy go makes the reads of this hold see the file.
  if (ServiceTakesPath(file)) WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  hold.state = std::move(state);
  return true;
}

std::string ReadHeldProfile(const ProfileHold& hold, const std::string& section,
                            const std::string& key, const std::string& default_value) {
  if (!hold.state || !ServiceTakesPath(hold.state->file)) return ProfileDefault(default_value);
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
  if (!hold.state || !ServiceTakesPath(hold.state->file)) return names;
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
                      const std::vector<ProfileEntry>& entries) {
  if (!hold.state || !ServiceTakesPath(hold.state->file)) return false;
  for (const ProfileEntry& entry : entries) {
    if (!WritePrivateProfileStringA(section.c_str(), entry.key.c_str(), entry.value.c_str(),
                                    hold.state->file.c_str())) {
      return false;
    }
  }
  return true;
}
