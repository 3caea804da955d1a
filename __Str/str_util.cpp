/*
 * Trims, pads, splits, reads and escapes texts held as bytes, with no state kept between calls.
 * ScanToken is the core of token extraction: it trims the text, collects pieces between separators
 * and lets JudgePiece count them, while ExtractToken reduces its status to a bool. The command
 * line split and the UTF-8 repair each walk the text once with a reader that gives 0 past the end,
 * so looking ahead needs no bounds check.
 */
#include "str_util.h"

namespace {

constexpr char kSpace = ' ';

// The cast matters where char is signed: a byte from 0x80 on would turn into a huge index, and
// `test` would throw.
bool IsMember(const CharSet& set, char ch) { return set.test(static_cast<unsigned char>(ch)); }

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Judges a piece that has just ended: counts it when not empty and takes it
// as the token when it is the one asked for. Returns true when found.
bool JudgePiece(std::string& piece, uint8_t index, int& count, int32_t& start, std::string& token,
                uint16_t& status) {
  // Separators in a row leave empty pieces that don't count: with ";" as separator, token 2 of
  // "a;;b" is "b".
  if (piece.empty()) return false;
  ++count;
  if (count == index) {
    token = piece;
    status = kTokenFound;
    return true;
  }
  // 0 tells ScanToken that the next piece has no start yet. On a find, `start` is left as it is
  // for the caller.
  start = 0;
  piece.clear();
  return false;
}

}  // namespace

CharSet MakeCharSet(const std::string& members) {
  CharSet set;
  for (char ch : members) set.set(static_cast<unsigned char>(ch));
  return set;
}

void TrimRightSpaces(std::string& text) {
  while (!text.empty() && text.back() == kSpace) text.pop_back();
}

void TrimLeftSpaces(std::string& text) {
  std::string::size_type n = 0;
  while (n < text.size() && text[n] == kSpace) ++n;
  text.erase(0, n);
}

void TrimSpaces(std::string& text) {
  TrimRightSpaces(text);
  TrimLeftSpaces(text);
}

std::string TrimmedCopy(std::string text) {
  TrimSpaces(text);
  return text;
}

void TrimRightCharSet(CharSet set, std::string& text) {
  while (!text.empty() && IsMember(set, text.back())) text.pop_back();
}

void TrimLeftCharSet(CharSet set, std::string& text) {
  std::string::size_type n = 0;
  while (n < text.size() && IsMember(set, text[n])) ++n;
  text.erase(0, n);
}

void TrimCharSet(CharSet set, std::string& text) {
  TrimRightCharSet(set, text);
  TrimLeftCharSet(set, text);
}

void PadInPlace(std::string& text, char fill, int32_t width, bool at_end) {
  // Compared in 64 bits, so that a long text's size is not cut to fit `width`. Past this check the
  // subtraction below cannot wrap.
  if (width <= 0 || static_cast<int64_t>(text.size()) >= width) return;
  const std::string::size_type missing = static_cast<std::string::size_type>(width) - text.size();
  if (at_end) {
    text.append(missing, fill);
  } else {
    text.insert(0, missing, fill);
  }
}

std::string PadText(std::string text, char fill, int32_t width, bool at_end) {
  PadInPlace(text, fill, width, at_end);
  return text;
}

void ScanToken(CharSet set, const std::string& text, uint8_t index, int32_t& start,
               std::string& token, uint16_t& status) {
  start = 0;
  std::string prepared = text;
  TrimSpaces(prepared);
  TrimCharSet(set, prepared);
  // Removing separators can bare further spaces: with ";" the text " ; a;b ; " becomes "; a;b ;",
  // then " a;b ", then "a;b". `start` counts in this last form.
  TrimSpaces(prepared);

  token.clear();
  status = kTokenUnset;
  if (index == 0) {
    token = prepared;
    status = kTokenFound;
  } else if (prepared.empty()) {
    status = kTokenEmptyText;
  } else {
    int count = 0;
    std::string piece;
    bool found = false;
    for (std::string::size_type i = 0; i < prepared.size() && !found; ++i) {
      const char ch = prepared[i];
      if (IsMember(set, ch)) {
        found = JudgePiece(piece, index, count, start, token, status);
      } else {
        piece.push_back(ch);
        if (start == 0) start = static_cast<int32_t>(i + 1);
      }
    }
    if (!found) {
      // The last piece has no separator behind it and is judged here. The status is set first
      // because JudgePiece changes it only when the piece is the one asked for.
      status = kTokenPastEnd;
      JudgePiece(piece, index, count, start, token, status);
    }
  }
  TrimSpaces(token);
  if (!token.empty()) status = kTokenFound;
}

bool ExtractToken(CharSet set, const std::string& text, uint8_t index, std::string& token) {
  token.clear();
  const std::string copy = TrimmedCopy(text);
  // Needed for index 0, for which ScanToken reports even an empty text as found.
  if (copy.empty()) return false;
  int32_t start = 0;
  uint16_t status = kTokenUnset;
  ScanToken(set, copy, index, start, token, status);
  return status == kTokenFound;
}

// `value` is written only on success, so a caller's default survives a failed reading.
bool TextToInt32(const std::string& text, int32_t& value) {
  std::string::size_type i = 0;
  while (i < text.size() && text[i] == kSpace) ++i;
  if (i == text.size()) return false;

  bool hex = false;
  // The prefix is looked for before any sign, so "-0x10" goes the decimal way and fails at the
  // "x".
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    if (i == text.size()) return false;
    uint64_t bits = 0;
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return false;
      bits = bits * 16 + static_cast<uint64_t>(digit);
      // Checking after each digit keeps `bits` far from overflowing, however many digits follow.
      if (bits > 0xFFFFFFFFull) return false;
    }
    // The bits are taken as they are: "$FFFFFFFF" gives -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // The negative side reaches one further: "-2147483648" is read, "2147483648" is refused.
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > limit) return false;
  }
  // Negated in 64 bits, since 2147483648 has no positive 32-bit form.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return true;
}

std::vector<std::string> SplitCommandLine(const std::string& line, CharSet lead_bytes) {
  std::vector<std::string> items;
  // A zero byte inside the line reads like its end, so the split stops there.
  const auto at = [&line](std::string::size_type i) -> unsigned char {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
  };
  const auto blank = [](unsigned char ch) { return ch == ' ' || ch == '\t'; };
  // Takes the character at `p` into `item`: a lead byte with the byte after it.
  const auto take = [&](std::string& item, std::string::size_type& p) {
    // The second byte is taken unseen, so one that equals a backslash is not counted as such. A
    // lead byte at the very end is taken alone.
    if (lead_bytes.test(at(p)) && at(p + 1) != 0) item.push_back(line[p++]);
    item.push_back(line[p++]);
  };
  std::string::size_type p = 0;
  if (at(p) == 0) return items;
  // The program: quotes group, nothing is escaped.
  std::string program;
  // A line that starts with a blank yields an empty program, and its first word becomes item 1.
  for (bool quoted = false; at(p) != 0 && (quoted || !blank(at(p)));) {
    if (at(p) == '"') {
      quoted = !quoted;
      ++p;
    } else {
      take(program, p);
    }
  }
  items.push_back(program);
  for (;;) {
    while (blank(at(p))) ++p;
    if (at(p) == 0) break;
    std::string item;
    bool quoted = false;
    for (;;) {
      // Backslashes are counted before any is stored, as their meaning depends on whether a double
      // quote follows.
      std::string::size_type backslashes = 0;
      while (at(p) == '\\') {
        ++backslashes;
        ++p;
      }
      if (at(p) == '"') {
        // Three backslashes and a quote give one backslash and a quote as text; two and a quote
        // give one backslash, and the quote opens or closes a stretch.
        item.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          item.push_back('"');
          ++p;
        } else if (quoted && at(p + 1) == '"') {
          item.push_back('"');
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      item.append(backslashes, '\\');
      if (at(p) == 0 || (!quoted && blank(at(p)))) break;
      take(item, p);
    }
    items.push_back(item);
  }
  return items;
}

std::string ValidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string valid;
  valid.reserve(text.size());
  const auto at = [&text](std::string::size_type i) -> unsigned {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  for (std::string::size_type i = 0; i < text.size();) {
    const unsigned lead = at(i);
    std::string::size_type length = 0;
    // The range of the second byte narrows where a shorter form, a
    // surrogate or a value past U+10FFFF would begin.
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 with a second byte below A0 would be an overlong form, ED with one above 9F a
      // surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // `good` counts the bytes that fit so far. Past the end `at` gives 0, which fits no range, so
    // a sequence cut off by the end stops there.
    std::string::size_type good = length == 0 ? 0 : 1;
    while (good > 0 && good < length) {
      const unsigned next = at(i + good);
      const bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++good;
    }
    if (length != 0 && good == length) {
      valid.append(text, i, length);
      i += length;
    } else {
      // The bytes of a sequence cut short are one replacement, a byte that
      // starts none is one.
      valid += kReplacement;
      // Skips only the bytes that fitted, so the one that broke the sequence is read afresh: E2 82
      // 41 becomes one U+FFFD and "A".
      i += good == 0 ? 1 : good;
    }
  }
  return valid;
}

char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// Compares single bytes; for double-byte texts the overload taking `lead_bytes` keeps a trail byte
// from matching as a letter.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::string_view::size_type i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 on do not compare as negative and get escaped as control
    // characters. They pass unchanged, so the result is valid UTF-8 only if `text` is.
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      json += '\\';
      json += ch;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      json += "\\u00";
      json += kHex[byte >> 4];
      json += kHex[byte & 15];
    } else {
      json += ch;
    }
  }
  return json + "\"";
}
