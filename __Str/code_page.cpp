#include "code_page.h"

#include <cstring>

namespace {

// Returns the length of the character at `i`: 2 for a lead byte with a
// byte after it, which it takes along whatever it is, as the C runtime
// does; else 1.
std::string::size_type CharLength(const std::string& text, std::string::size_type i,
                                  const CharSet& lead_bytes) {
  return lead_bytes.test(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsMember(const char* members, char ch) {
  return ch != '\0' && std::strchr(members, ch) != nullptr;
}

}  // namespace

std::string::size_type FindFirstOf(const std::string& text, const char* members, CharSet lead_bytes,
                                   std::string::size_type from) {
  for (std::string::size_type i = from; i < text.size(); i += CharLength(text, i, lead_bytes)) {
    if (IsMember(members, text[i])) return i;
  }
  return std::string::npos;
}

std::string::size_type FindLastOf(const std::string& text, const char* members,
                                  CharSet lead_bytes) {
  std::string::size_type last = std::string::npos;
  for (std::string::size_type i = 0; i < text.size(); i += CharLength(text, i, lead_bytes)) {
    if (IsMember(members, text[i])) last = i;
  }
  return last;
}

std::string AsciiLowerByCharacters(std::string text, CharSet lead_bytes) {
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (lead_bytes[static_cast<unsigned char>(text[i])] && i + 1 < text.size()) {
      ++i;  // a trail byte is never a letter of its own
    } else {
      text[i] = AsciiLower(text[i]);
    }
  }
  return text;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b, CharSet lead_bytes) {
  if (a.size() != b.size()) return false;
  for (std::string_view::size_type i = 0; i < a.size(); ++i) {
    // The same bytes so far, so a character starts at i in both.
    if (lead_bytes[static_cast<unsigned char>(a[i])] && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}
