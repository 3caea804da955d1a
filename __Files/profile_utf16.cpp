/*
 * Converts whole strings between UTF-16LE bytes and UTF-8 in two separate loops that keep no state
 * between calls. Each loop decodes one code point, then passes it to an append helper that encodes
 * it for the other side. The way to UTF-8 drops a leading mark if there is one; the way back
 * writes the mark unconditionally, so empty text gives two bytes.
 */
#include "profile_utf16.h"

#include <cstdint>

namespace {

// The literal also carries a terminating zero, so its users pass the length 2 explicitly.
const char kMark[] = "\xFF\xFE";

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUnit(uint32_t unit, std::string& out) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

bool IsHigh(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// compare clamps to the bytes present, so an empty or one-byte string is merely unequal.
bool IsUtf16LeText(const std::string& bytes) { return bytes.compare(0, 2, kMark, 2) == 0; }

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  auto unit_at = [&bytes](std::string::size_type at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::string::size_type at = IsUtf16LeText(bytes) ? 2 : 0;
  while (at + 1 < bytes.size()) {
    uint32_t code = unit_at(at);
    at += 2;
    // A high unit joins only with a low unit right behind it: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (IsHigh(code) && at + 1 < bytes.size() && IsLow(unit_at(at))) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit_at(at) - 0xDC00);
      at += 2;
    }
    AppendUtf8(code, text);
  }
  return text;
}

std::string Utf8ToUtf16Le(const std::string& text) {
  std::string bytes(kMark, 2);
  bytes.reserve(2 + text.size() * 2);
  std::string::size_type at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Bytes after the lead, the lead's share of the code point, and the
    // least code point that needs this many bytes (no overlong forms).
    int follow = lead < 0x80 ? 0 : -1;
    uint32_t code = lead;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      code = lead & 0x1F;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      code = lead & 0x0F;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      code = lead & 0x07;
      least = 0x10000;
    }
    // Refuses a sequence cut off by the end of the text before the loop below could index past it.
    if (follow > 0 && at + static_cast<std::string::size_type>(follow) >= text.size()) follow = -1;
    for (int n = 1; n <= follow; ++n) {
      const auto next = static_cast<unsigned char>(text[at + static_cast<unsigned>(n)]);
      if ((next & 0xC0) != 0x80) {
        follow = -1;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 passes the continuation test but decodes to 0, below 0x800, and is refused here.
    if (follow > 0 && (code < least || code > 0x10FFFF)) follow = -1;
    if (follow < 0) {
      // Only the lead is consumed, so the bytes after it are decoded afresh and a valid character
      // among them survives.
      AppendUnit(0xFFFD, bytes);
      ++at;
      continue;
    }
    at += 1 + static_cast<unsigned>(follow);
    if (code >= 0x10000) {
      AppendUnit(0xD800 + ((code - 0x10000) >> 10), bytes);
      AppendUnit(0xDC00 + ((code - 0x10000) & 0x3FF), bytes);
    } else {
      AppendUnit(code, bytes);  // a lone surrogate of the file included
    }
  }
  return bytes;
}
