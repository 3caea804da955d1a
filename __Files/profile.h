// The private-profile service: Windows' GetPrivateProfileStringA and
// WritePrivateProfileStringA (profile-win32.cpp), or our stand-in with the
// same observable behaviour (profile-posix.cpp over profile_text.h).
#pragma once

#include <string>

// Reads `key` of `section` as GetPrivateProfileStringA with a buffer of 2048
// bytes does; `default_value` when the file, section or key is missing, or
// when the service cannot take the path (Windows: a full path of MAX_PATH
// characters or more).
std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value);
// Writes `key`=`value` into `section` as WritePrivateProfileStringA does;
// returns false when the write is refused (the file is then unchanged), as
// it is for a path the service cannot take.
bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);
