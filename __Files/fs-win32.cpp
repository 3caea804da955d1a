// File-system primitives on Windows.
#include <windows.h>

#include "fs.h"
#include "str_util.h"

const char* const kPathSeparators = "\\:";
const char kPathDelimiter = '\\';

bool FileExists(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& name) { return DeleteFileA(name.c_str()) != FALSE; }

uint64_t FileSizeOf(std::string file_name) {
  TrimSpaces(file_name);
  // A device name such as NUL opens as well; only a file is measured.
  if (file_name.empty() || !FileExists(file_name)) return 0;
  // A file that gbak or the archiver still holds open can be measured.
  const HANDLE file = CreateFileA(file_name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  const bool ok = GetFileSizeEx(file, &size) != FALSE;
  CloseHandle(file);
  return ok ? static_cast<uint64_t>(size.QuadPart) : 0;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found) != FALSE);
  FindClose(search);
  return names;
}
