#include "profile_text.h"

#include <vector>

#include "str_util.h"

void (*profile_before_rename_hook)() = nullptr;

namespace {

enum class LineKind { kBlank, kSection, kComment, kKey, kOther };

// One line of the file: its text lies in [begin, text_end), its line end
// (CR LF, LF, CR or none at the end of the file) in [text_end, next).
struct Line {
  std::string::size_type begin = 0;
  std::string::size_type text_end = 0;
  std::string::size_type next = 0;
  LineKind kind = LineKind::kOther;
  std::string name;   // section name or key name, as the file spells it
  std::string value;  // key value, trimmed of blanks, quotes not yet removed
};

// The file's blanks; the names passed in to a read are trimmed of spaces
// only, those passed in to a write of every blank.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v'; }

std::string TrimBlanks(const std::string& text) {
  std::string::size_type first = 0;
  std::string::size_type last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

char LowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

Line ClassifyLine(const std::string& content, std::string::size_type begin,
                  std::string::size_type text_end, std::string::size_type next) {
  Line line;
  line.begin = begin;
  line.text_end = text_end;
  line.next = next;
  std::string::size_type first = begin;
  while (first < text_end && IsBlank(content[first])) ++first;
  if (first == text_end) {
    line.kind = LineKind::kBlank;
    return line;
  }
  const std::string text = content.substr(first, text_end - first);
  if (text[0] == '[') {
    line.kind = LineKind::kSection;
    const std::string::size_type close = text.find(']');
    line.name =
        TrimBlanks(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  } else if (text[0] == ';') {
    line.kind = LineKind::kComment;
  } else {
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos) return line;
    line.kind = LineKind::kKey;
    line.name = TrimBlanks(text.substr(0, equals));
    line.value = TrimBlanks(text.substr(equals + 1));
  }
  return line;
}

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  std::string::size_type begin = 0;
  while (begin < content.size()) {
    std::string::size_type end = content.find_first_of("\r\n", begin);
    std::string::size_type next;
    if (end == std::string::npos) {
      end = content.size();
      next = end;
    } else if (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    lines.push_back(ClassifyLine(content, begin, end, next));
    begin = next;
  }
  return lines;
}

// Index of the first section named `section`, or lines.size(). Later
// sections of the same name are never read or written.
std::size_t FindSection(const std::vector<Line>& lines, const std::string& section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection && SameName(lines[i].name, section)) return i;
  }
  return lines.size();
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string CutToBuffer(std::string text) {
  if (text.size() > kProfileValueMax) text.resize(kProfileValueMax);
  return text;
}

}  // namespace

std::string ProfileDefault(const std::string& default_value) {
  std::string text = default_value;
  TrimRightSpaces(text);
  return CutToBuffer(text);
}

std::string ProfileLookup(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& default_value) {
  const std::string wanted_section = TrimmedCopy(section);
  const std::string wanted_key = TrimmedCopy(key);
  const std::vector<Line> lines = SplitLines(content);
  for (std::size_t i = FindSection(lines, wanted_section) + 1; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection) break;
    if (lines[i].kind == LineKind::kKey && SameName(lines[i].name, wanted_key)) {
      return CutToBuffer(Unquote(lines[i].value));
    }
  }
  return ProfileDefault(default_value);
}

std::string ProfileUpdate(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& value) {
  // Names are trimmed of the blanks that a read of the file drops, so that
  // the section and key written are found again by the next write and read.
  const std::string new_section = TrimBlanks(section);
  const std::string new_key = TrimBlanks(key);
  const std::vector<Line> lines = SplitLines(content);
  const std::size_t header = FindSection(lines, new_section);

  if (header == lines.size()) {
    std::string result = content;
    if (!result.empty() && result.back() != '\n' && result.back() != '\r') result += "\r\n";
    return result + "[" + new_section + "]\r\n" + new_key + "=" + value + "\r\n";
  }

  // The new line goes after the last key line of the section; comments and
  // blank lines that follow it stay below the section's keys.
  std::size_t last_key = header;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) break;
    if (line.kind != LineKind::kKey) continue;
    if (SameName(line.name, new_key)) {
      return content.substr(0, line.begin) + line.name + "=" + value + "\r\n" +
             content.substr(line.next);
    }
    last_key = i;
  }
  const Line& anchor = lines[last_key];
  std::string inserted = new_key + "=" + value + "\r\n";
  if (anchor.next == anchor.text_end) inserted = "\r\n" + inserted;
  return content.substr(0, anchor.next) + inserted + content.substr(anchor.next);
}
