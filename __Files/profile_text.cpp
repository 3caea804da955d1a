#include "profile_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "code_page.h"
#include "str_util.h"

namespace {

enum class Kind { kBlank, kSection, kComment, kKey, kOther };

// The file's blanks; the names passed in to a read are trimmed of spaces
// only, those passed in to a write of every blank.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text of `line` from its first non-blank character on.
std::string_view LineText(const std::string& text, const ProfileLine& line) {
  std::size_t first = line.begin;
  while (first < line.text_end && IsBlank(text[first])) ++first;
  return std::string_view(text).substr(first, line.text_end - first);
}

Kind KindOf(std::string_view line_text) {
  if (line_text.empty()) return Kind::kBlank;
  if (line_text.front() == '[') return Kind::kSection;
  if (line_text.front() == ';') return Kind::kComment;
  return line_text.find('=') == std::string_view::npos ? Kind::kOther : Kind::kKey;
}

// The name of a section line, as the file spells it: up to the first "]".
std::string_view SectionName(const std::string& text, const ProfileLine& line) {
  const std::string_view line_text = LineText(text, line).substr(1);
  return TrimBlanks(line_text.substr(0, line_text.find(']')));
}

// The name of a key line, as the file spells it: before the first "=".
std::string_view KeyName(const std::string& text, const ProfileLine& line) {
  const std::string_view line_text = LineText(text, line);
  return TrimBlanks(line_text.substr(0, line_text.find('=')));
}

// The value of a key line, trimmed of blanks, quotes not yet removed.
std::string_view KeyValue(const std::string& text, const ProfileLine& line) {
  const std::string_view line_text = LineText(text, line);
  return TrimBlanks(line_text.substr(line_text.find('=') + 1));
}

bool IsLineBreak(char ch) { return ch == '\r' || ch == '\n'; }

// The line of `text` that begins at `begin`.
ProfileLine LineAt(const std::string& text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && !IsLineBreak(text[end])) ++end;
  std::size_t next = end;
  if (end < text.size()) {
    next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  }
  return ProfileLine{begin, end, next};
}

// Position in index.headers of the first section named `section`, or
// headers.size(). Later sections of the same name are never read or written.
std::size_t FindSection(const std::string& text, const ProfileIndex& index,
                        std::string_view section) {
  for (std::size_t i = 0; i < index.headers.size(); ++i) {
    if (SameIgnoringAsciiCase(SectionName(text, index.headers[i]), section, ActiveLeadBytes())) {
      return i;
    }
  }
  return index.headers.size();
}

// Where the lines of the section of header `i` end: at the next header.
std::size_t SectionEnd(const std::string& text, const ProfileIndex& index, std::size_t i) {
  return i + 1 < index.headers.size() ? index.headers[i + 1].begin : text.size();
}

std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string CutToBuffer(std::string text) {
  if (text.size() > kProfileValueMax) text.resize(kProfileValueMax);
  return text;
}

// True when the lines that a write of `entries` into `section` adds read
// back as just those keys of that section, so that the writes after it find
// the text as one pass assumes: no line break in a value, no name that the
// file would read as something else.
bool WritesKeepTheLines(std::string_view section, const std::vector<ProfileEntry>& entries) {
  if (section.find_first_of("]\r\n") != std::string_view::npos) return false;
  for (const ProfileEntry& entry : entries) {
    const std::string_view key = TrimBlanks(entry.key);
    if (key.find_first_of("=\r\n") != std::string_view::npos) return false;
    if (!key.empty() && (key.front() == '[' || key.front() == ';')) return false;
    if (std::any_of(entry.value.begin(), entry.value.end(), IsLineBreak)) return false;
  }
  return true;
}

// One key of a write: the name as first written, the value last written, and
// the line of the section that holds the key already, if any.
struct PendingKey {
  std::string_view key;
  std::string_view value;
  ProfileLine line;
  bool present = false;
};

// The keys of `entries`, each once: as first written, with the value last
// written.
std::vector<PendingKey> PendingKeys(const std::vector<ProfileEntry>& entries) {
  std::vector<PendingKey> keys;
  for (const ProfileEntry& entry : entries) {
    const std::string_view key = TrimBlanks(entry.key);
    auto same = std::find_if(keys.begin(), keys.end(), [key](const PendingKey& pending) {
      return SameIgnoringAsciiCase(pending.key, key);
    });
    if (same != keys.end()) {
      same->value = entry.value;
    } else {
      keys.push_back(PendingKey{key, entry.value, ProfileLine{}, false});
    }
  }
  return keys;
}

// Finds the line of each of `keys` in the section of header `header`: the
// first key line of its name. Returns the section's last key line, or its
// header when it has none.
ProfileLine FindKeys(const std::string& text, const ProfileIndex& index, std::size_t header,
                     std::vector<PendingKey>& keys) {
  ProfileLine last_key = index.headers[header];
  const std::size_t end = SectionEnd(text, index, header);
  for (ProfileLine line = LineAt(text, last_key.next); line.begin < end;
       line = LineAt(text, line.next)) {
    if (KindOf(LineText(text, line)) != Kind::kKey) continue;
    last_key = line;
    const std::string_view name = KeyName(text, line);
    for (PendingKey& pending : keys) {
      if (!pending.present && SameIgnoringAsciiCase(pending.key, name)) {
        pending.line = line;
        pending.present = true;
        break;
      }
    }
  }
  return last_key;
}

// The line a write of `value` makes of the key line `line`: the file's
// spelling of the key, the value, CR LF.
std::string RewrittenLine(const std::string& text, const ProfileLine& line,
                          std::string_view value) {
  std::string rewritten(KeyName(text, line));
  return rewritten.append("=").append(value).append("\r\n");
}

// The writes of `entries` into `section` (trimmed of blanks), made in one
// pass over `text`: each existing key replaced where it stands, the new
// keys after the section's last key line in the order first written, or a
// new section at the end. With one entry these are the rules themselves.
std::string WriteSection(const std::string& text, const ProfileIndex& index,
                         std::string_view section, const std::vector<ProfileEntry>& entries) {
  std::vector<PendingKey> keys = PendingKeys(entries);
  std::string result;
  const std::size_t header = FindSection(text, index, section);
  if (header == index.headers.size()) {
    result.reserve(text.size() + 64 * (keys.size() + 1));
    result.append(text);
    if (!result.empty() && !IsLineBreak(result.back())) result += "\r\n";
    result.append("[").append(section).append("]\r\n");
    for (const PendingKey& pending : keys) {
      result.append(pending.key).append("=").append(pending.value).append("\r\n");
    }
    return result;
  }
  // New keys go after the last key line of the section; comments and blank
  // lines that follow it stay below the section's keys.
  const ProfileLine last_key = FindKeys(text, index, header, keys);

  std::vector<const PendingKey*> replaced;
  std::string inserted;
  for (const PendingKey& pending : keys) {
    if (pending.present) {
      replaced.push_back(&pending);
    } else {
      inserted.append(pending.key).append("=").append(pending.value).append("\r\n");
    }
  }
  std::sort(replaced.begin(), replaced.end(),
            [](const PendingKey* a, const PendingKey* b) { return a->line.begin < b->line.begin; });

  result.reserve(text.size() + inserted.size() + 64 * replaced.size());
  std::size_t copied = 0;
  // A replaced line keeps the file's spelling of its key and ends in CR LF.
  for (const PendingKey* pending : replaced) {
    result.append(text, copied, pending->line.begin - copied);
    result += RewrittenLine(text, pending->line, pending->value);
    copied = pending->line.next;
  }
  if (!inserted.empty()) {
    // The last key line, when replaced, has been copied with its CR LF.
    if (copied <= last_key.begin) {
      result.append(text, copied, last_key.next - copied);
      copied = last_key.next;
      if (last_key.next == last_key.text_end) result += "\r\n";
    }
    result += inserted;
  }
  result.append(text, copied, std::string::npos);
  return result;
}

}  // namespace

ProfileIndex IndexProfile(const std::string& text) {
  ProfileIndex index;
  for (std::size_t begin = 0; begin < text.size();) {
    const ProfileLine line = LineAt(text, begin);
    if (KindOf(LineText(text, line)) == Kind::kSection) index.headers.push_back(line);
    begin = line.next;
  }
  return index;
}

std::string LookupIndexed(const std::string& text, const ProfileIndex& index,
                          const std::string& section, const std::string& key,
                          const std::string& default_value) {
  const std::string wanted_key = TrimmedCopy(key);
  const std::size_t header = FindSection(text, index, TrimmedCopy(section));
  if (header == index.headers.size()) return ProfileDefault(default_value);
  const std::size_t end = SectionEnd(text, index, header);
  for (ProfileLine line = LineAt(text, index.headers[header].next); line.begin < end;
       line = LineAt(text, line.next)) {
    const std::string_view line_text = LineText(text, line);
    if (KindOf(line_text) == Kind::kKey && SameIgnoringAsciiCase(KeyName(text, line), wanted_key)) {
      return CutToBuffer(Unquote(KeyValue(text, line)));
    }
  }
  return ProfileDefault(default_value);
}

std::string UpdateIndexed(const std::string& text, const ProfileIndex& index,
                          const std::string& section, const std::vector<ProfileEntry>& entries) {
  // Names are trimmed of the blanks that a read of the file drops, so that
  // the section and key written are found again by the next write and read.
  const std::string_view new_section = TrimBlanks(section);
  if (entries.empty()) return text;
  if (WritesKeepTheLines(new_section, entries)) {
    return WriteSection(text, index, new_section, entries);
  }
  // A write that changes how the text falls into lines: each next write
  // must see the text the one before left.
  std::string result = WriteSection(text, index, new_section, {entries.front()});
  for (std::size_t i = 1; i < entries.size(); ++i) {
    result = WriteSection(result, IndexProfile(result), new_section, {entries[i]});
  }
  return result;
}

bool UpdateLeavesText(const std::string& text, const ProfileIndex& index,
                      const std::string& section, const std::vector<ProfileEntry>& entries) {
  const std::string_view new_section = TrimBlanks(section);
  if (!WritesKeepTheLines(new_section, entries)) return entries.empty();
  const std::size_t header = FindSection(text, index, new_section);
  if (header == index.headers.size()) return entries.empty();
  std::vector<PendingKey> keys = PendingKeys(entries);
  FindKeys(text, index, header, keys);
  return std::all_of(keys.begin(), keys.end(), [&text](const PendingKey& pending) {
    return pending.present && std::string_view(text).substr(
                                  pending.line.begin, pending.line.next - pending.line.begin) ==
                                  RewrittenLine(text, pending.line, pending.value);
  });
}

std::vector<std::string> SectionNamesIndexed(const std::string& text, const ProfileIndex& index) {
  std::vector<std::string> names;
  for (const ProfileLine& header : index.headers) {
    const std::string_view name = SectionName(text, header);
    const bool known = std::any_of(names.begin(), names.end(), [name](const std::string& seen) {
      return SameIgnoringAsciiCase(seen, name, ActiveLeadBytes());
    });
    if (!known) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> KeyNamesIndexed(const std::string& text, const ProfileIndex& index,
                                         const std::string& section) {
  std::vector<std::string> names;
  const std::size_t header = FindSection(text, index, TrimmedCopy(section));
  if (header == index.headers.size()) return names;
  const std::size_t end = SectionEnd(text, index, header);
  for (ProfileLine line = LineAt(text, index.headers[header].next); line.begin < end;
       line = LineAt(text, line.next)) {
    if (KindOf(LineText(text, line)) != Kind::kKey) continue;
    const std::string_view name = KeyName(text, line);
    const bool known = std::any_of(names.begin(), names.end(), [name](const std::string& seen) {
      return SameIgnoringAsciiCase(seen, name);
    });
    if (!known) names.emplace_back(name);
  }
  return names;
}

std::string ProfileDefault(const std::string& default_value) {
  std::string text = default_value;
  TrimRightSpaces(text);
  return CutToBuffer(text);
}

std::string ProfileLookup(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& default_value) {
  return LookupIndexed(content, IndexProfile(content), section, key, default_value);
}

std::string ProfileUpdate(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& value) {
  return WriteSection(content, IndexProfile(content), TrimBlanks(section), {{key, value}});
}
