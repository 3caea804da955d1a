// Text helpers on single-byte texts: space and character-set trims, padding,
// token extraction, the integer reading shared by settings and date fields,
// and the split of a command line into items.
//
// Positions are 1-based. Only the character 32 counts as a space.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of byte values; passed by value.
using CharSet = std::bitset<256>;

// Returns a set holding every byte of `members`.
CharSet MakeCharSet(const std::string& members);

// Removes trailing spaces (character 32 only), in place.
void TrimRightSpaces(std::string& text);
// Removes leading spaces, in place.
void TrimLeftSpaces(std::string& text);
// TrimRightSpaces, then TrimLeftSpaces.
void TrimSpaces(std::string& text);
// Returns a copy of `text` with TrimSpaces applied.
std::string TrimmedCopy(std::string text);

// Removes trailing members of `set`, in place.
void TrimRightCharSet(CharSet set, std::string& text);
// Removes leading members of `set`, in place.
void TrimLeftCharSet(CharSet set, std::string& text);
// TrimRightCharSet, then TrimLeftCharSet.
void TrimCharSet(CharSet set, std::string& text);

// Pads `text` with `fill` to `width` characters, at its end or at its start;
// never shortens it. A width of 0 or less leaves it unchanged.
void PadInPlace(std::string& text, char fill, int32_t width, bool at_end);
// Returns a copy of `text` with PadInPlace applied.
std::string PadText(std::string text, char fill, int32_t width, bool at_end);

// Token statuses of ScanToken.
constexpr uint16_t kTokenFound = 0;
constexpr uint16_t kTokenPastEnd = 4;
constexpr uint16_t kTokenEmptyText = 6;
constexpr uint16_t kTokenUnset = 11;

// Picks token `index` (1-based; 0 = the whole prepared text) out of `text`,
// whose tokens are separated by members of `set`. Sets `status` to 0 when
// found, 4 when the text ended first, 6 when the prepared text is empty;
// `start` is the token's first position in the prepared text, else 0.
void ScanToken(CharSet set, const std::string& text, uint8_t index, int32_t& start,
               std::string& token, uint16_t& status);
// Returns true when token `index` of `text` was found; `token` receives it.
bool ExtractToken(CharSet set, const std::string& text, uint8_t index, std::string& token);

// Reads a whole text as a signed 32-bit integer: leading spaces, then either
// a decimal number with optional sign within the signed 32-bit range, or,
// without sign, hexadecimal digits behind "$", "x", "X", "0x" or "0X" that
// fit in 32 bits (taken as the result's bits). Returns false for anything else.
bool TextToInt32(const std::string& text, int32_t& value);

// Splits a command line into items by the C runtime's rules, which
// CommandLineToArgvW shares for quotes: blanks and tabs outside double
// quotes separate items; a double quote opens or closes a quoted stretch
// and vanishes, and two in a quoted stretch are one quote; 2N backslashes
// before a double quote are N backslashes, 2N+1 are N and a quote kept as
// text; other backslashes are text. "" is an empty item. Item 0, the
// program, ends at the first blank outside quotes and keeps its
// backslashes. A member of `lead_bytes` and the byte after it are one
// character of an item.
std::vector<std::string> SplitCommandLine(const std::string& line, CharSet lead_bytes);

// Returns `text` as valid UTF-8: each byte that does not belong to a
// well-formed sequence (a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, a value past U+10FFFF) becomes U+FFFD.
std::string ValidUtf8(const std::string& text);

// Returns `ch` with an ASCII capital made small; every other byte as it is.
char AsciiLower(char ch);
// Returns true when `a` and `b` are the same but for the case of ASCII
// letters, as the settings file finds sections and keys and Windows names
// environment variables.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` as a JSON string, in its quotes: quote, backslash and control
// characters escaped, other bytes as they are.
std::string JsonString(const std::string& text);
