// The private-profile service on POSIX: the INI rules of profile_text.h over
// the safe-file layer of safe_file.h. A UTF-16LE file is read and written as
// such; a UTF-8 byte-order mark is no part of the first line and stays in
// front of the text. A file is parsed once: while it stays the state that was parsed,
// every further access of this process uses that parse.
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "profile.h"
#include "profile_text.h"
#include "profile_utf16.h"
#include "safe_file.h"

namespace {

// A settings file as read: its bytes, the text the INI rules see in them
// and that text's index, made when it is first needed.
struct Parse {
  std::string bytes;
  bool utf16 = false;
  // Editors that save UTF-8 (PowerShell's "utf8" among them) put the mark
  // in front: a section header on the first line must still be found.
  bool utf8_mark = false;
  std::string marked_text;  // the text of a UTF-16LE file, or after a UTF-8 mark
  std::optional<ProfileIndex> index;

  const std::string& Text() const { return utf16 || utf8_mark ? marked_text : bytes; }
};

const char kUtf8Mark[] = "\xEF\xBB\xBF";

std::shared_ptr<Parse> ParseOf(std::string bytes) {
  auto parse = std::make_shared<Parse>();
  parse->utf16 = IsUtf16LeText(bytes);
  parse->utf8_mark = !parse->utf16 && bytes.compare(0, 3, kUtf8Mark) == 0;
  if (parse->utf16) parse->marked_text = Utf16LeToUtf8(bytes);
  if (parse->utf8_mark) parse->marked_text = bytes.substr(3);
  parse->bytes = std::move(bytes);
  return parse;
}

// The bytes of a file holding `text` in the encoding of `parse`.
std::string BytesOf(const Parse& parse, std::string text) {
  if (parse.utf16) return Utf8ToUtf16Le(text);
  if (parse.utf8_mark) return kUtf8Mark + text;
  return text;
}

const ProfileIndex& IndexOf(Parse& parse) {
  if (!parse.index) parse.index = IndexProfile(parse.Text());
  return *parse.index;
}

// The last parse of a file, and the state of the file it was made from.
struct Parsed {
  FileStamp stamp;
  // The stamp alone tells that the file is unchanged; otherwise its bytes
  // are compared with the parse's.
  bool stamp_tells = false;
  std::shared_ptr<Parse> parse;
};

// A program run reads its settings file and its configuration file; the
// tests read many. Beyond this many files the parses are dropped.
constexpr std::size_t kParsedFiles = 16;

std::map<std::string, Parsed>& LastParses() {
  static std::map<std::string, Parsed> parses;
  return parses;
}

// The parse of the file `name`, held in `held`: the last one while the file
// is the state it was made from, else the file read and parsed again. Null
// when the file cannot be read.
std::shared_ptr<Parse> CurrentParse(const std::string& name, const HeldFile& held) {
  std::map<std::string, Parsed>& parses = LastParses();
  const auto last = parses.find(name);
  if (last != parses.end()) {
    Parsed& parsed = last->second;
    if (parsed.stamp_tells && SameStamp(parsed.stamp, held.stamp)) return parsed.parse;
    if (HeldFileHolds(held, parsed.parse->bytes)) {
      parsed.stamp = held.stamp;
      parsed.stamp_tells = held.settled;
      return parsed.parse;
    }
  }
  std::string bytes;
  if (!ReadHeldFile(held, bytes)) return nullptr;
  if (last == parses.end() && parses.size() >= kParsedFiles) parses.clear();
  std::shared_ptr<Parse> parse = ParseOf(std::move(bytes));
  parses[name] = Parsed{held.stamp, held.settled, parse};
  return parse;
}

}  // namespace

struct ProfileHoldState {
  std::string file;
  HeldFile held;                 // open while held for a write
  std::shared_ptr<Parse> parse;  // null: no file to read
};

ProfileHold::ProfileHold() = default;
ProfileHold::~ProfileHold() = default;
ProfileHold::ProfileHold(ProfileHold&& other) noexcept = default;
ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept = default;

bool HoldProfile(const std::string& file, ProfileAccess access, ProfileHold& hold,
                 uint32_t /*wait_ms*/, std::string* failure) {
  if (failure != nullptr) failure->clear();
  auto state = std::make_unique<ProfileHoldState>();
  state->file = file;
  if (access == ProfileAccess::kWrite && HoldFile(file, HoldMode::kReplace, state->held)) {
    state->parse = CurrentParse(file, state->held);
  } else {
    // Read under a shared lock, which goes once the file is read: the reads
    // of the hold use what was read. A file that cannot be written is read
    // so, and the hold's write is refused.
    HeldFile reader;
    if (HoldFile(file, HoldMode::kRead, reader)) state->parse = CurrentParse(file, reader);
  }
  hold.state = std::move(state);
  return true;
}

std::string ReadHeldProfile(const ProfileHold& hold, const std::string& section,
                            const std::string& key, const std::string& default_value) {
  if (!hold.state || !hold.state->parse) return ProfileDefault(default_value);
  Parse& parse = *hold.state->parse;
  return LookupIndexed(parse.Text(), IndexOf(parse), section, key, default_value);
}

std::vector<std::string> HeldProfileSections(const ProfileHold& hold) {
  if (!hold.state || !hold.state->parse) return {};
  Parse& parse = *hold.state->parse;
  return SectionNamesIndexed(parse.Text(), IndexOf(parse));
}

std::vector<std::string> HeldProfileKeys(const ProfileHold& hold, const std::string& section) {
  if (!hold.state || !hold.state->parse) return {};
  Parse& parse = *hold.state->parse;
  return KeyNamesIndexed(parse.Text(), IndexOf(parse), section);
}

bool WriteHeldProfile(ProfileHold& hold, const std::string& section,
                      const std::vector<ProfileEntry>& entries, std::string* failure) {
  if (failure != nullptr) failure->clear();
  if (!hold.state || !hold.state->parse || hold.state->held.mode != HoldMode::kReplace) {
    return false;
  }
  ProfileHoldState& state = *hold.state;
  Parse& parse = *state.parse;
  const std::string blank = parse.utf16 ? std::string(" \0", 2) : std::string(" ");
  // Writes that change nothing need no new text; the file is still only
  // left as it is where it could be replaced.
  if (UpdateLeavesText(parse.Text(), IndexOf(parse), section, entries)) {
    return ReplaceHeldFile(state.held, parse.bytes, parse.bytes, blank);
  }
  std::string text = UpdateIndexed(parse.Text(), IndexOf(parse), section, entries);
  std::string bytes = BytesOf(parse, std::move(text));
  if (!ReplaceHeldFile(state.held, parse.bytes, bytes, blank)) return false;
  // The next access finds the file with new times; it compares the bytes it
  // reads with these, and the parse of the bytes this write made serves it.
  state.parse = ParseOf(std::move(bytes));
  LastParses()[state.file] = Parsed{FileStamp{}, false, state.parse};
  return true;
}
