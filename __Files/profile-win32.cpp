// The private-profile service on Windows: the system's own functions.
#include <windows.h>

#include "profile.h"

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value) {
  char buffer[2048];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                                buffer, sizeof buffer, file.c_str());
  return std::string(buffer, length);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
         FALSE;
}
