// Double-byte characters of the ANSI code pages of East Asia (932, 936,
// 949, 950): a lead byte and the byte after it are one character, and that
// second byte may be the byte of a backslash. Texts scanned here for a
// separator or a quote are read character by character, so that such a
// byte never counts as one. POSIX texts have no code page: there every
// byte is a character of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "str_util.h"

// Returns the lead bytes of the ANSI code page `code_page` (Windows); none
// for a single-byte page, for one the system does not know, and on POSIX.
CharSet LeadBytesOf(uint32_t code_page);
// Returns the lead bytes of the process's active ANSI code page (Windows:
// GetACP, read once); none on POSIX.
CharSet ActiveLeadBytes();

// Returns true when `a` and `b` are the same characters but for the case
// of ASCII letters that stand alone: a member of `lead_bytes` and the byte
// after it are one character, compared as it is, so that a trail byte
// between A and Z never matches its small letter.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b, CharSet lead_bytes);
// Returns `text` with the ASCII letters that stand alone made small: two
// texts that SameIgnoringAsciiCase finds the same give the same result.
std::string AsciiLowerByCharacters(std::string text, CharSet lead_bytes);

// Returns the position of the first character of `text` from `from` on
// (where a character starts) that is one of `members`, a lead byte of
// `lead_bytes` and the byte after it being one character that is none of
// them; npos when there is none.
std::string::size_type FindFirstOf(const std::string& text, const char* members, CharSet lead_bytes,
                                   std::string::size_type from = 0);
// Returns the position of the last such character of `text`; npos when
// there is none.
std::string::size_type FindLastOf(const std::string& text, const char* members, CharSet lead_bytes);
