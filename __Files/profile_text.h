// The INI rules of the Windows private-profile functions, as pure functions
// over a file's text. The POSIX stand-in (profile-posix.cpp) puts them over
// the safe-file layer (safe_file.h); the tests run one table of cases
// against them on every build.
//
// A text is indexed once (IndexProfile); any number of reads and one write
// of several keys then work from that index without going over the text
// again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest text a read returns: GetPrivateProfileStringA's 2048-byte
// buffer less its terminating zero.
constexpr std::string::size_type kProfileValueMax = 2047;

// One key of a section and the value to store under it.
struct ProfileEntry {
  std::string key;
  std::string value;
};

// Where a line of a text stands: its text in [begin, text_end), its line
// end (CR LF, LF, CR or none at the end of the text) in [text_end, next).
struct ProfileLine {
  std::size_t begin = 0;
  std::size_t text_end = 0;
  std::size_t next = 0;
};

// The section header lines of a text, in order. A read or a write looks up
// its section among them and then goes over that section's lines alone.
struct ProfileIndex {
  std::vector<ProfileLine> headers;
};

// Returns the index of `text`.
ProfileIndex IndexProfile(const std::string& text);

// Returns what GetPrivateProfileStringA reads for `key` of `section` from
// `text`, whose index is `index`; `default_value` (trailing spaces removed,
// cut to kProfileValueMax) when the section or key is missing.
std::string LookupIndexed(const std::string& text, const ProfileIndex& index,
                          const std::string& section, const std::string& key,
                          const std::string& default_value);

// Returns `text`, whose index is `index`, after WritePrivateProfileStringA
// stored each of `entries` in `section`, one after another: the text that
// ProfileUpdate gives entry by entry, made in one pass.
std::string UpdateIndexed(const std::string& text, const ProfileIndex& index,
                          const std::string& section, const std::vector<ProfileEntry>& entries);

// Returns true when UpdateIndexed would give `text` back unchanged: every
// key of `entries` stands in `section` with its value, its line already as
// the write would write it.
bool UpdateLeavesText(const std::string& text, const ProfileIndex& index,
                      const std::string& section, const std::vector<ProfileEntry>& entries);

// Returns the names of the sections of `text`, whose index is `index`, as
// the file spells them and in its order; a name that stands twice is given
// once, as a read finds it.
std::vector<std::string> SectionNamesIndexed(const std::string& text, const ProfileIndex& index);

// Returns the names of the keys of `section` in `text`, whose index is
// `index`, as the file spells them and in its order, each once; empty when
// the section is missing.
std::vector<std::string> KeyNamesIndexed(const std::string& text, const ProfileIndex& index,
                                         const std::string& section);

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
