// The INI rules of the Windows private-profile functions, as pure functions
// over a file's bytes. The POSIX stand-in (profile-posix.cpp) does the file
// work around them; the tests run one table of cases against them on every
// build.
#pragma once

#include <string>

// The longest text a read returns: GetPrivateProfileStringA's 2048-byte
// buffer less its terminating zero.
constexpr std::string::size_type kProfileValueMax = 2047;

// Returns what GetPrivateProfileStringA reads for `key` of `section` from a
// file holding `content`; `default_value` (trailing spaces removed, cut to
// kProfileValueMax) when the section or key is missing.
std::string ProfileLookup(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& default_value);

// Returns the default as GetPrivateProfileStringA hands it back: trailing
// spaces removed, cut to kProfileValueMax. Used when there is no file.
std::string ProfileDefault(const std::string& default_value);

// Returns `content` after WritePrivateProfileStringA stored `key`=`value`
// in `section`, both names trimmed of blanks (space, tab, vertical tab) as
// the file's own names are when read: an existing key replaced where it stands, a new key after
// the last key of its section, a new section at the end; every other byte
// unchanged. An empty `content` stands for a missing or empty file.
std::string ProfileUpdate(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& value);

// Test hook of the POSIX stand-in: when set, called after a write's new
// file, with the settings file's owner and mode, is on disk in the writer's
// own folder and before it is renamed over the settings file. Null in the
// program.
extern void (*profile_before_rename_hook)();
