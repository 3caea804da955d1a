// The private-profile service on Windows: the system's own functions.
#include <windows.h>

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

}  // namespace

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value) {
  if (!ServiceTakesPath(file)) return ProfileDefault(default_value);
  char buffer[2048];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                                buffer, sizeof buffer, file.c_str());
  return std::string(buffer, length);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  if (!ServiceTakesPath(file)) return false;
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
         FALSE;
}
