// Tests of the __Files module that run on both builds. The private-profile
// cases run twice: against the pure INI rules (the POSIX stand-in's logic)
// and against the platform's service, which on the Windows build is the
// system's own GetPrivateProfileStringA and WritePrivateProfileStringA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_util.h"
#include "files/files_test_platform.h"
#include "fs.h"
#include "path.h"
#include "profile.h"
#include "profile_access.h"
#include "profile_text.h"
#include "profile_utf16.h"
#include "settings.h"
#include "str_util.h"
#include "test_support.h"

void ExpectWritesRefused(const std::string& file) {
  for (int writer = 0; writer < 2; ++writer) {
    try {
      if (writer == 0) {
        WriteSettingText(file, "s", "k", "v");
      } else {
        WriteSettingInt(file, "s", "k", 1);
      }
      ADD_FAILURE() << "no error from writer " << writer;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to write to " + file);
    }
  }
}

namespace {

// Windows is the reference; where Wine answers otherwise, `wine` holds
// Wine's answer and the Windows build expects it when run under Wine.
std::string Expected(const std::string& windows, const std::optional<std::string>& wine) {
  return RunningUnderWine() && wine ? *wine : windows;
}

struct ReadCase {
  const char* label;
  std::string content;
  std::string section, key, default_value;
  std::string expected;
  std::optional<std::string> wine;
};

const std::string k3000(3000, 'a');
const std::string k2047(2047, 'a');

// clang-format off
const ReadCase kReadCases[] = {
    // label; file content; section, key, default; Windows' answer; Wine's where it differs
    {"names ignore case, blanks around key and value",
     "[Sec]\r\n  Key \t=  hello world \t\r\n", "sec", "KEY", "d", "hello world", {}},
    {"spaces around the names passed in",
     "[Sec]\r\nKey=v\r\n", "  sec ", " Key  ", "d", "v", {}},
    // Wine trims tabs from the names passed in as well.
    {"a tab in a name passed in is not a space",
     "[Sec]\r\nKey=v\r\n", "\tSec", "Key", "d", "d", "v"},
    {"blank lines, tab and vertical tab before names",
     "\r\n \t[s]\r\n\r\n\v\tk=1\r\n", "s", "k", "d", "1", {}},
    {"blanks inside the brackets",
     "[ \ts \t]\r\nk=1\r\n", "s", "k", "d", "1", {}},
    {"outer double quotes go, inner blanks stay",
     "[s]\r\na= \"  x  \" \r\n", "s", "a", "d", "  x  ", {}},
    {"outer single quotes go",
     "[s]\r\nb='y'\r\n", "s", "b", "d", "y", {}},
    {"mismatched quotes stay",
     "[s]\r\nc=\"z'\r\n", "s", "c", "d", "\"z'", {}},
    {"a lone quote stays",
     "[s]\r\nd=\"\r\n", "s", "d", "x", "\"", {}},
    {"quotes in names are ordinary",
     "[s]\r\n\"q\"=1\r\n", "s", "\"q\"", "d", "1", {}},
    {"empty value is not the default",
     "[s]\r\nk=\r\n", "s", "k", "d", "", {}},
    {"value after the first equals sign",
     "[s]\r\nk=a=b\r\n", "s", "k", "d", "a=b", {}},
    {"missing key: default loses trailing spaces only",
     "[s]\r\nk=1\r\n", "s", "x", "  def  ", "  def", {}},
    // Wine removes quotes from the default too.
    {"default keeps its quotes",
     "[s]\r\n", "s", "x", "'q'", "'q'", "q"},
    {"missing section",
     "[s]\r\nk=1\r\n", "t", "k", "d", "d", {}},
    {"long value cut to 2047",
     "[s]\r\nk=" + k3000 + "\r\n", "s", "k", "d", k2047, {}},
    {"long default cut to 2047",
     "[s]\r\n", "s", "k", k3000, k2047, {}},
    // Wine finds a key named ";k".
    {"semicolon line is a comment",
     "[s]\r\n;k=1\r\n", "s", ";k", "d", "d", "1"},
    {"hash is ordinary",
     "[s]\r\n#h=3\r\n", "s", "#h", "d", "3", {}},
    {"no end-of-line comments",
     "[s]\r\nx=4 ;c\r\n", "s", "x", "d", "4 ;c", {}},
    {"line without equals is no key",
     "[s]\r\nn\r\n", "s", "n", "d", "d", {}},
    {"first of duplicate keys",
     "[s]\r\nk=1\r\nk=2\r\n[S]\r\nm=5\r\n", "s", "k", "d", "1", {}},
    {"later copy of a section ignored",
     "[s]\r\nk=1\r\nk=2\r\n[S]\r\nm=5\r\n", "s", "m", "d", "d", {}},
    // Wine reads the lines before the first header as the section "".
    {"no section before the first header",
     "k=0\r\n[a]\r\n", "", "k", "d", "d", "0"},
    {"text after the bracket defines no key",
     "  [ a ]j=9\r\nk=1\r\n", "a", "j", "d", "d", {}},
    {"header after blanks",
     "  [ a ]j=9\r\nk=1\r\n", "a", "k", "d", "1", {}},
    // Wine needs the closing bracket and takes the last one.
    {"header without closing bracket",
     "[b\r\nk=2\r\n", "b", "k", "d", "2", "d"},
    {"header ends at the first bracket",
     "[c]d]\r\nk=3\r\n", "c", "k", "d", "3", "d"},
    {"CR line ends",
     "[s]\rk=1\r", "s", "k", "d", "1", {}},
    {"LF line ends",
     "[s]\nk=1\n", "s", "k", "d", "1", {}},
    {"no final line end",
     "[s]\r\nk=1", "s", "k", "d", "1", {}},
};
// clang-format on

struct Write {
  std::string section, key, value;
};

struct WriteCase {
  const char* label;
  std::optional<std::string> initial;  // nullopt: no file
  std::vector<Write> writes;
  std::string expected;
  std::optional<std::string> wine;
};

// Wine rewrites the whole file: it drops blank lines, ends every line in
// CR LF, keeps trailing spaces of the names passed in, strips leading
// blanks of the value, and puts a new key after the section's last line.
// clang-format off
const WriteCase kWriteCases[] = {
    // label; file content; writes; Windows' result; Wine's where it differs
    {"new file: names trimmed, value as given",
     std::nullopt, {{"  Sec ", "  key ", "  v  "}},
     "[Sec]\r\nkey=  v  \r\n",
     "[Sec ]\r\nkey =v  \r\n"},
    {"empty file",
     "", {{"s", "k", "v"}},
     "[s]\r\nk=v\r\n", {}},
    {"replace in place, file's spelling, other bytes kept",
     "; top\r\n[A]\r\nKey=old\r\n\r\n[B]\r\nx=1", {{"a", "KEY", "new"}},
     "; top\r\n[A]\r\nKey=new\r\n\r\n[B]\r\nx=1",
     "; top\r\n[A]\r\nKey=new\r\n[B]\r\nx=1\r\n"},
    {"new keys after the last key line, in order",
     "[s]\r\n;c1\r\nb=v\r\n;c2\r\na=v\r\n",
     {{"s", "z", ""}, {"s", "y", ""}, {"s", "a", ""}, {"s", "b", ""}},
     "[s]\r\n;c1\r\nb=\r\n;c2\r\na=\r\nz=\r\ny=\r\n", {}},
    {"new key before trailing comments and blank lines",
     "[s]\r\nk=1\r\n;c\r\n\r\n[t]\r\n", {{"s", "n", "2"}},
     "[s]\r\nk=1\r\nn=2\r\n;c\r\n\r\n[t]\r\n",
     "[s]\r\nk=1\r\n;c\r\nn=2\r\n[t]\r\n"},
    {"new key in a section without keys",
     "[s]\r\n;c\r\n[t]\r\n", {{"s", "k", "v"}},
     "[s]\r\nk=v\r\n;c\r\n[t]\r\n",
     "[s]\r\n;c\r\nk=v\r\n[t]\r\n"},
    {"new section after a last line without line end",
     "[A]\r\nx=1", {{"B", "y", "2"}},
     "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", {}},
    {"new key after a last line without line end",
     "[A]\r\nx=1", {{"a", "y", "2"}},
     "[A]\r\nx=1\r\ny=2\r\n", {}},
    {"replaced last line gets CR LF",
     "[A]\r\nx=1", {{"A", "x", "2"}},
     "[A]\r\nx=2\r\n", {}},
    {"LF line ends stay, new line has CR LF",
     "[s]\nk=1\n\n[t]\nx=1\n", {{"s", "n", "v"}},
     "[s]\nk=1\nn=v\r\n\n[t]\nx=1\n",
     "[s]\r\nk=1\r\nn=v\r\n[t]\r\nx=1\r\n"},
    {"first copy of a section is written",
     "[s]\r\nk=1\r\n[S]\r\nm=5\r\n", {{"S", "m", "6"}},
     "[s]\r\nk=1\r\nm=6\r\n[S]\r\nm=5\r\n", {}},
    {"first of duplicate keys is replaced",
     "[s]\r\nk=1\r\nk=2\r\n", {{"s", "K", "3"}},
     "[s]\r\nk=3\r\nk=2\r\n", {}},
    {"lines before the first header untouched",
     "k=0\r\n[a]\r\n", {{"a", "k", "1"}},
     "k=0\r\n[a]\r\nk=1\r\n", {}},
    {"value written exactly",
     "[s]\r\n", {{"s", "k", " \"q\" ;c "}},
     "[s]\r\nk= \"q\" ;c \r\n",
     "[s]\r\nk=\"q\" ;c \r\n"},
};
// clang-format on

std::string Describe(const std::string& text) {
  std::string shown;
  for (char ch : text) {
    if (ch == '\r') {
      shown += "\\r";
    } else if (ch == '\n') {
      shown += "\\n";
    } else {
      shown += ch;
    }
  }
  return shown;
}

TEST(ProfileRules, ReadTableAgainstTheRules) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(ProfileLookup(c.content, c.section, c.key, c.default_value), c.expected) << c.label;
  }
}

TEST(ProfileRules, ReadTableAgainstTheService) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  for (const ReadCase& c : kReadCases) {
    WriteFileBytes(file, c.content);
    EXPECT_EQ(ProfileRead(file, c.section, c.key, c.default_value), Expected(c.expected, c.wine))
        << c.label;
  }
}

TEST(ProfileRules, WriteTableAgainstTheRules) {
  for (const WriteCase& c : kWriteCases) {
    std::string content = c.initial.value_or("");
    for (const Write& w : c.writes) content = ProfileUpdate(content, w.section, w.key, w.value);
    EXPECT_EQ(Describe(content), Describe(c.expected)) << c.label;
  }
}

TEST(ProfileRules, WriteTableAgainstTheService) {
  for (const WriteCase& c : kWriteCases) {
    TempDir dir;
    const std::string file = dir.Join("t.ini");
    if (c.initial) WriteFileBytes(file, *c.initial);
    for (const Write& w : c.writes) {
      EXPECT_TRUE(ProfileWrite(file, w.section, w.key, w.value)) << c.label;
    }
    EXPECT_EQ(Describe(ReadFileBytes(file)), Describe(Expected(c.expected, c.wine))) << c.label;
  }
}

// Writes to one section made together give the text that the same writes
// made one by one give: in one pass where the new lines read back as they
// were written, one after another where a value or a name changes how the
// text falls into lines.
struct GroupCase {
  const char* label;
  std::string initial;
  std::string section;
  std::vector<ProfileEntry> entries;
};

// clang-format off
const GroupCase kGroupCases[] = {
    {"new file", "", "Task", {{"Active", "1"}, {"NameDB_full", "db"}, {"User", ""}}},
    {"existing keys in place, new ones after the last key",
     "; top\r\n[A]\r\nx=1\r\n;c\r\ny=2\r\n\r\n[B]\r\nz=3\r\n",
     "a", {{"Y", "20"}, {"n", "new"}, {"X", "10"}, {"m", ""}}},
    {"the same key twice, spelled otherwise",
     "[s]\r\nk=1\r\n", "s", {{"New", "1"}, {"k", "2"}, {"NEW", "3"}, {"K", "4"}}},
    {"last line without a line end, replaced and followed",
     "[A]\r\nx=1", "A", {{"y", "2"}, {"x", "3"}}},
    {"last line without a line end, followed only", "[A]\r\nx=1", "A", {{"y", "2"}}},
    {"section without keys at the end without a line end", "[A]", "A", {{"k", "v"}}},
    {"new section after text without a line end", "[A]\r\nx=1", " B\t", {{" k ", "v"}}},
    {"first copy of a section, blanks around the names",
     "[s]\r\nk=1\r\n[S]\r\nm=5\r\n", "\tS ", {{" m", "6"}, {"k ", "7"}}},
    {"LF and CR line ends stay", "[s]\nk=1\n\n[t]\rx=1\r", "s", {{"n", "v"}, {"k", "2"}}},
    {"a value with a line break", "[s]\r\nk=1\r\n", "s",
     {{"a", "1\r\n[t]\r\nk=9"}, {"k", "2"}, {"b", "3"}}},
    {"a key the file reads as a section", "[s]\r\nk=1\r\n", "s", {{"[t", "1"}, {"k", "2"}}},
    {"a key the file reads as a comment", "[s]\r\n", "s", {{";c", "1"}, {";c", "2"}}},
    {"a key with an equals sign", "[s]\r\n", "s", {{"a=b", "1"}, {"a", "2"}}},
    {"a section name with a bracket", "[a]\r\nk=0\r\n", "a]b", {{"k", "1"}, {"n", "2"}}},
    {"values as they stand", "[s]\r\nKey=1\r\nn=\r\n[t]\r\n", "S", {{"key", "1"}, {"N", ""}}},
    {"a value as it stands, its line otherwise", "[s]\r\n k = 1\r\nn=2\n", "s",
     {{"k", "1"}, {"n", "2"}}},
    {"a value written twice, as it stands at last", "[s]\r\nk=1\r\n", "s",
     {{"k", "2"}, {"k", "1"}}},
};
// clang-format on

std::string OneByOne(const GroupCase& c) {
  std::string text = c.initial;
  for (const ProfileEntry& e : c.entries) text = ProfileUpdate(text, c.section, e.key, e.value);
  return text;
}

TEST(ProfileRules, AGroupOfWritesGivesTheTextOfSingleWrites) {
  for (const GroupCase& c : kGroupCases) {
    const std::string one_by_one = OneByOne(c);
    const ProfileIndex index = IndexProfile(c.initial);
    EXPECT_EQ(Describe(UpdateIndexed(c.initial, index, c.section, c.entries)), Describe(one_by_one))
        << c.label;
    EXPECT_EQ(UpdateLeavesText(c.initial, index, c.section, c.entries), one_by_one == c.initial)
        << c.label;
  }
}

// On Windows the group is the system's own writes, one call per key.
TEST(ProfileService, AGroupOfWritesGivesTheFileOfSingleWrites) {
  for (const GroupCase& c : kGroupCases) {
    TempDir dir;
    const std::string single = dir.Join("single.ini");
    const std::string group = dir.Join("group.ini");
    if (!c.initial.empty()) {
      WriteFileBytes(single, c.initial);
      WriteFileBytes(group, c.initial);
    }
    for (const ProfileEntry& e : c.entries) ProfileWrite(single, c.section, e.key, e.value);
    ProfileHold hold;
    ASSERT_TRUE(HoldProfile(group, ProfileAccess::kWrite, hold)) << c.label;
    EXPECT_TRUE(WriteHeldProfile(hold, c.section, c.entries)) << c.label;
    hold = ProfileHold();
    EXPECT_EQ(Describe(ReadFileBytes(group)), Describe(ReadFileBytes(single))) << c.label;
  }
}

// A group reads the file as it was when it started; its writes reach the
// file when it finishes, in the order they were made.
TEST(Settings, AGroupReadsThenWritesItsSection) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, "[COMMON]\r\ngbak=/opt/gbak\r\n[T]\r\nActive=0x10\r\n");
  SettingsGroup group = StartSettingsGroup(file, "T");
  EXPECT_EQ(GroupReadInt(group, "active", 0), 16);
  EXPECT_EQ(GroupReadInt(group, "Restore", 1), 1);
  EXPECT_EQ(GroupReadText(group, "Missing", " d "), "d");
  GroupWriteInt(group, "Active", 16);
  GroupWriteText(group, "NameDB_full", "  db  ");
  EXPECT_EQ(ReadFileBytes(file), "[COMMON]\r\ngbak=/opt/gbak\r\n[T]\r\nActive=0x10\r\n");
  FinishSettingsGroup(group);
  EXPECT_EQ(ReadFileBytes(file),
            "[COMMON]\r\ngbak=/opt/gbak\r\n[T]\r\nActive=16\r\nNameDB_full=db\r\n");
  EXPECT_EQ(ReadSettingText(file, "COMMON", "gbak", ""), "/opt/gbak");
}

TEST(ProfileService, MissingFileGivesTheDefault) {
  TempDir dir;
  EXPECT_EQ(ProfileRead(dir.Join("none.ini"), "s", "k", " d "), " d");
  EXPECT_EQ(ProfileRead(dir.Join("none.ini"), "s", "k", k3000), k2047);
}

TEST(ProfileService, WrittenValueReadsBackTrimmed) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  ASSERT_TRUE(ProfileWrite(file, "  Sec ", "  key ", "  v  "));
  EXPECT_EQ(ProfileRead(file, "sec", "KEY", "d"), "v");
}

TEST(ProfileService, RefusesMissingFolderAndEmptyName) {
  TempDir dir;
  const std::string file = JoinPath(dir.Join("missing"), "t.ini");
  EXPECT_FALSE(ProfileWrite(file, "s", "k", "v"));
  EXPECT_FALSE(PathExists(dir.Join("missing")));
  EXPECT_FALSE(ProfileWrite("", "s", "k", "v"));
}

// Every read sees what another writer put in the file since the last one.
TEST(ProfileService, EachReadSeesTheFileAsItIsNow) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "1");
  WriteFileBytes(file, "[s]\r\nk=2\r\n");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "2");
  WriteFileBytes(file, "[s]\r\nk=333\r\n");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "333");
}

// Two writes within one tick of the file system's clock leave a file with
// the same size and times; the read after the second sees it all the same,
// whether the file had been changed just before or long ago, and a write
// builds on what the file holds.
TEST(ProfileService, AChangeThatKeepsSizeAndTimesIsSeen) {
  for (const bool long_ago : {false, true}) {
    SCOPED_TRACE(long_ago ? "changed long ago" : "changed just now");
    TempDir dir;
    const std::string file = dir.Join("t.ini");
    WriteFileBytes(file, "[s]\r\nk=1\r\n");
    if (long_ago) {
      ASSERT_TRUE(SetModifiedTime(file, ModifiedTime(file) - 3600 * kTimeUnitsPerSecond));
    }
    const int64_t times = ModifiedTime(file);
    EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "1");
    WriteFileBytes(file, "[s]\r\nk=2\r\n");
    ASSERT_TRUE(SetModifiedTime(file, times));
    EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "2");
    ASSERT_TRUE(ProfileWrite(file, "s", "n", "3"));
    EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=2\r\nn=3\r\n");
  }
}

// Blanks around the names passed in are dropped on writing as the file's own
// names are on reading, so that a second write finds the section again.
TEST(ProfileService, BlanksAroundWrittenNamesFindTheSameSection) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  ASSERT_TRUE(ProfileWrite(file, "\tTask ", "\tKey\t", "1"));
  ASSERT_TRUE(ProfileWrite(file, "\tTask ", "\tKey\t", "2"));
  EXPECT_EQ(ProfileRead(file, "Task", "Key", "d"), "2");
  const std::vector<std::string> lines = Lines(ReadFileBytes(file));
  ASSERT_EQ(lines.size(), 2u) << Describe(ReadFileBytes(file));
  EXPECT_EQ(TrimmedCopy(lines[0]), "[Task]");
}

std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char ch : ascii) bytes += std::string{ch, '\0'};
  return bytes;
}

// Notepad's "Unicode": read as text, and still UTF-16LE after a write.
TEST(ProfileService, Utf16FileIsReadAndKeepsItsEncoding) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, Utf16("[s]\r\nk=old\r\n"));
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "old");
  ASSERT_TRUE(ProfileWrite(file, "s", "n", "new"));
  ASSERT_TRUE(ProfileWrite(file, "t", "m", "2"));
  EXPECT_EQ(ReadFileBytes(file), Utf16("[s]\r\nk=old\r\nn=new\r\n[t]\r\nm=2\r\n"));
  EXPECT_EQ(ProfileRead(file, "s", "n", "d"), "new");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "old");
}

// PowerShell 5's "utf8" puts a UTF-8 byte-order mark in front: the first
// section is still found, a write finds it again and the mark stays.
TEST(ProfileService, AUtf8MarkIsNoPartOfTheFirstLineAndStays) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  const std::string mark = "\xEF\xBB\xBF";
  WriteFileBytes(file, mark + "[s]\r\nk=old\r\n[t]\r\nm=1\r\n");
  // The INI rules alone read the mark as text, as Windows itself does; the
  // service takes it off (Wine's functions skip it too).
  EXPECT_EQ(ProfileLookup(mark + "[s]\r\nk=old\r\n", "s", "k", "d"), "d");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "old");
  ASSERT_TRUE(ProfileWrite(file, "s", "n", "new"));
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes.substr(0, 3), mark);
  EXPECT_EQ(bytes.find("[s]", 4), std::string::npos) << bytes;
  EXPECT_EQ(ProfileRead(file, "s", "n", "d"), "new");
  EXPECT_EQ(ProfileRead(file, "s", "k", "d"), "old");
  // Windows' functions rewrite the file as they see fit; the stand-in
  // changes only what the write changes.
  if (kSep != '\\') {
    EXPECT_EQ(bytes, mark + "[s]\r\nk=old\r\nn=new\r\n[t]\r\nm=1\r\n");
  }
}

TEST(ProfileRules, SectionsAndKeysAreListedOnceAsTheFileSpellsThem) {
  const std::string text =
      "k=0\r\n; c\r\n[One]\r\nKey=1\r\n;x=2\r\nother\r\nkey=3\r\n Second =4\r\n[ two ]\r\n"
      "[ONE]\r\nz=1\r\n";
  const ProfileIndex index = IndexProfile(text);
  EXPECT_EQ(SectionNamesIndexed(text, index), (std::vector<std::string>{"One", "two"}));
  EXPECT_EQ(KeyNamesIndexed(text, index, "one"), (std::vector<std::string>{"Key", "Second"}));
  EXPECT_TRUE(KeyNamesIndexed(text, index, "two").empty());
  EXPECT_TRUE(KeyNamesIndexed(text, index, "three").empty());
}

TEST(ProfileService, SectionsAndKeysAreListedAsTheFileSpellsThem) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, "; c\r\n[One]\r\nKey=1\r\n;x=2\r\nSecond=4\r\n[two]\r\n[Three]\r\nz=1\r\n");
  ProfileHold hold;
  ASSERT_TRUE(HoldProfile(file, ProfileAccess::kRead, hold));
  EXPECT_EQ(HeldProfileSections(hold), (std::vector<std::string>{"One", "two", "Three"}));
  EXPECT_EQ(HeldProfileKeys(hold, "one"), (std::vector<std::string>{"Key", "Second"}));
  EXPECT_TRUE(HeldProfileKeys(hold, "two").empty());
  EXPECT_TRUE(HeldProfileKeys(hold, "four").empty());
}

// The reads of --check and --list: no file made, none changed.
TEST(Settings, AReadingGroupWritesNothing) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  SettingsGroup missing = StartSettingsReading(file, "s");
  EXPECT_EQ(GroupReadText(missing, "k", "d"), "d");
  EXPECT_TRUE(GroupSectionNames(missing).empty());
  FinishSettingsGroup(missing);
  EXPECT_FALSE(PathExists(file));
  WriteFileBytes(file, "[s]\r\nk= v \r\n");
  const auto before = std::filesystem::last_write_time(file);
  SettingsGroup group = StartSettingsReading(file, "s");
  EXPECT_EQ(GroupReadText(group, "k", "d"), "v");
  EXPECT_EQ(GroupKeyNames(group), std::vector<std::string>{"k"});
  GroupWriteText(group, "k", "changed");
  FinishSettingsGroup(group);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk= v \r\n");
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST(ProfileUtf16, ConversionsKeepEveryCharacter) {
  struct Case {
    std::string utf16;  // after the mark
    std::string utf8;
  };
  const Case cases[] = {
      {std::string("a\0\r\0\n\0", 6), "a\r\n"},
      {std::string("\xFC\0\xAC\x20", 4), "\xC3\xBC\xE2\x82\xAC"},  // u-umlaut, euro sign
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},    // a surrogate pair
      {std::string("\x00\xD8"
                   "a\0",
                   4),
       "\xED\xA0\x80"
       "a"},  // a lone surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16LeToUtf8("\xFF\xFE" + c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16Le(c.utf8), "\xFF\xFE" + c.utf16);
  }
  EXPECT_EQ(Utf8ToUtf16Le("\xE9x\xC3"), std::string("\xFF\xFE\xFD\xFFx\0\xFD\xFF", 8));
  EXPECT_EQ(Utf16LeToUtf8(std::string("\xFF\xFEz\0\x01", 5)), "z");
  EXPECT_TRUE(IsUtf16LeText("\xFF\xFE"));
  EXPECT_FALSE(IsUtf16LeText("\xFE\xFF[s]"));
}

// --- Settings accessors ---

TEST(Settings, ReadSettingIntTable) {
  struct Case {
    std::string stored;  // what the file holds after "k="; empty: no key at all
    int32_t expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"-5", -5},
      {"+3", 3},
      {"0x10", 16},
      {"0X1f", 31},
      {"$10", 16},
      {"x10", 16},
      {"X10", 16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 99},
      {"$100000000", 99},
      {"-0x10", 99},
      {"yes", 99},
      {"1a", 99},
      {"- 5", 99},
      {"\"  7\"", 7},
      {"\"5 \"", 99},
      {"\"\"", 99},
      {"0x", 99},
      {"$", 99},
      {"", 99},
  };
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  std::string content = "[s]\r\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].stored.empty())
      content += "k" + std::to_string(i) + "=" + cases[i].stored + "\r\n";
  }
  WriteFileBytes(file, content);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ReadSettingInt(file, "s", "k" + std::to_string(i), 99), cases[i].expected)
        << cases[i].stored;
  }
  EXPECT_EQ(ReadSettingInt(dir.Join("none.ini"), "s", "k0", -7), -7);
}

TEST(Settings, WritersStoreTrimmedTextAndDecimalIntegers) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteSettingText(file, "s", "t", "  a b  ");
  WriteSettingInt(file, "s", "neg", -3);
  WriteSettingInt(file, "s", "zero", 0);
  WriteSettingInt(file, "s", "min", INT32_MIN);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nt=a b\r\nneg=-3\r\nzero=0\r\nmin=-2147483648\r\n");
  EXPECT_EQ(ReadSettingInt(file, "s", "neg", 0), -3);
  EXPECT_EQ(ReadSettingInt(file, "s", "min", 0), INT32_MIN);
}

TEST(Settings, ReadSettingTextTrimsValueAndDefault) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, "[s]\r\nq=\"  x  \"\r\n");
  EXPECT_EQ(ReadSettingText(file, "s", "q", "d"), "x");
  EXPECT_EQ(ReadSettingText(file, "s", "missing", "  abc  "), "abc");
  EXPECT_EQ(ReadSettingText(dir.Join("none.ini"), "s", "q", " d "), "d");
}

TEST(Settings, RefusedWriteRaisesTheErrorNamingTheFile) {
  TempDir dir;
  const std::string file = JoinPath(dir.Join("missing"), "vorta_lemsk.ini");
  ExpectWritesRefused(file);
  EXPECT_FALSE(PathExists(dir.Join("missing")));
}

TEST(Drive, EmptyOrBlankPathIsNotWritable) {
  EXPECT_FALSE(CanWriteToDrive(""));
  EXPECT_FALSE(CanWriteToDrive("    "));
}

// --- Paths ---

TEST(SplitPath, CutsAfterTheLastSeparatorGiven) {
  struct Case {
    std::string path;
    const char* separators;
    std::string folder, name;
  };
  const Case cases[] = {
      {"/srv/backup/x_arc", "/", "/srv/backup/", "x_arc"},
      {"/x", "/", "/", "x"},
      {"x", "/", "", "x"},
      {"a/b/", "/", "a/b/", ""},
      {"", "/", "", ""},
      {"/srv/a:b/x.ini", "/", "/srv/a:b/", "x.ini"},
      {"D:\\Backup\\x_arc", "\\:", "D:\\Backup\\", "x_arc"},
      {"D:x", "\\:", "D:", "x"},
      {"D:/Backup/", "\\:", "D:", "/Backup/"},
      {"server:/data/main.gdb", "\\:/", "server:/data/", "main.gdb"},
  };
  for (const Case& c : cases) {
    const PathParts parts = SplitPath(c.path, c.separators);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

// --- First free names ---

class UniqueNames : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { WriteFileBytes(dir_.Join(name), "x"); }
  std::string Path(const std::string& name) const { return dir_.Join(name); }
  TempDir dir_;
};

TEST_F(UniqueNames, FreeNameIsItself) {
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 3), Path("x_arc"));
  EXPECT_EQ(UniqueName(Path("x_arc")), Path("x_arc"));
}

TEST_F(UniqueNames, CounterGoesBeforeTheExtension) {
  Touch("x_arc");
  Touch("~!789.~~~");
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 3), Path("x_arc-001"));
  EXPECT_EQ(UniqueName(Path("x_arc")), Path("x_arc-1"));
  EXPECT_EQ(UniqueName(Path("~!789.~~~")), Path("~!789-1.~~~"));
  Touch("~!789-1.~~~");
  EXPECT_EQ(UniqueName(Path("~!789.~~~")), Path("~!789-2.~~~"));
}

TEST_F(UniqueNames, DotInTheFolderIsNoExtension) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("Data.old")));
  const std::string name = JoinPath(Path("Data.old"), "x");
  WriteFileBytes(name, "x");
  EXPECT_EQ(UniqueName(name), name + "-1");
}

TEST_F(UniqueNames, FolderOfThatNameIsFree) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("x_arc")));
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 3), Path("x_arc"));
  // Unless anything at a name takes it, as for a run's names.
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 3, {""}, NameTaken), Path("x_arc-001"));
}

TEST_F(UniqueNames, CounterIsNeverCut) {
  Touch("x_arc");
  for (int i = 1; i <= 999; ++i) Touch("x_arc-" + PadText(std::to_string(i), '0', 3, false));
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 3), Path("x_arc-1000"));
  EXPECT_EQ(UniqueNamePadded(Path("x_arc"), 0), Path("x_arc-1"));
}

TEST_F(UniqueNames, CandidateIsFreeOnlyWhenEverySuffixIsFree) {
  const std::vector<std::string> suffixes = {"", ".gdb", ".log", ".zip"};
  EXPECT_EQ(UniqueNamePadded(Path("b_arc"), 3, suffixes), Path("b_arc"));
  Touch("b_arc.log");
  EXPECT_EQ(UniqueNamePadded(Path("b_arc"), 3, suffixes), Path("b_arc-001"));
  Touch("b_arc-001.zip");
  Touch("b_arc-002");
  EXPECT_EQ(UniqueNamePadded(Path("b_arc"), 3, suffixes), Path("b_arc-003"));
  EXPECT_EQ(UniqueNamePadded(Path("b_arc"), 3, {""}), Path("b_arc"));
}

// --- AppendLine and FileSizeOf ---

TEST(AppendLine, CreatesThenAppendsWithCrLf) {
  TempDir dir;
  const std::string log = dir.Join("x.log");
  EXPECT_TRUE(AppendLine(log, "first"));
  EXPECT_EQ(ReadFileBytes(log), "first\r\n");
  EXPECT_TRUE(AppendLine(log, "second"));
  EXPECT_TRUE(AppendLine(log, ""));
  EXPECT_EQ(ReadFileBytes(log), "first\r\nsecond\r\n\r\n");
}

TEST(AppendLine, FalseWhenTheFileCannotBeMade) {
  TempDir dir;
  EXPECT_FALSE(AppendLine(JoinPath(dir.Join("missing"), "x.log"), "line"));
  EXPECT_FALSE(AppendLine(dir.path(), "line"));  // a folder
  EXPECT_FALSE(PathExists(dir.Join("missing")));
}

// A failure carries the system's error, and its text reads as the system's
// own, without a final period or line end.
TEST(AppendLine, AFailureSaysWhy) {
  TempDir dir;
  const FileResult result = AppendLine(JoinPath(dir.Join("missing"), "x.log"), "line");
  ASSERT_FALSE(result);
  const std::string text = FileErrorText(result.error);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(WithReason("Error", result), "Error - " + text);
  if (kSep == '/') {
    EXPECT_EQ(text, "No such file or directory");
  }
  EXPECT_EQ(WithReason("Error", FileSucceeded()), "Error");
}

TEST(FileSizeOf, MeasuresTrimmedNameAndGivesZeroForNothing) {
  TempDir dir;
  WriteFileBytes(dir.Join("x_arc"), "12345");
  WriteFileBytes(dir.Join("empty"), "");
  EXPECT_EQ(FileSizeOf("  " + dir.Join("x_arc") + "  "), 5u);
  EXPECT_EQ(FileSizeOf(dir.Join("empty")), 0u);
  EXPECT_EQ(FileSizeOf(dir.Join("missing")), 0u);
  EXPECT_EQ(FileSizeOf(dir.path()), 0u);
  EXPECT_EQ(FileSizeOf(""), 0u);
  EXPECT_EQ(FileSizeOf("   "), 0u);
}

TEST(FileSizeOf, SizesBeyond4GiBAreWhole) {
  TempDir dir;
  const std::string big = dir.Join("big.gbk");
  // One byte past 4 GiB: a 32-bit count would give 1.
  const uint64_t size = (uint64_t{1} << 32) + 1;
  ASSERT_TRUE(MakeSparseFile(big, size));
  EXPECT_EQ(FileSizeOf(big), size);
}

TEST(ListFiles, ListsFilesButNotFolders) {
  TempDir dir;
  WriteFileBytes(dir.Join("a.zip"), "a");
  WriteFileBytes(dir.Join("zi012345"), "");
  std::filesystem::create_directory(dir.Join("sub"));
  WriteFileBytes(JoinPath(dir.Join("sub"), "inner"), "");
  std::vector<std::string> names = ListFiles(dir.path() + kSep);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip", "zi012345"}));
  EXPECT_TRUE(ListFiles(dir.Join("missing") + kSep).empty());
}

// A run's record tells its files by who they are, not by their names.
TEST(FileIdentityOf, TellsAFileFromAnyOtherOfItsNameAndMeasuresIt) {
  TempDir dir;
  const std::string file = dir.Join("run.log");
  const std::string other = dir.Join("run.zip");
  WriteFileBytes(file, "0123456789");
  WriteFileBytes(other, "0123456789");
  FileIdentity first, second, again;
  ASSERT_TRUE(FileIdentityOf(file, first));
  ASSERT_TRUE(FileIdentityOf(other, second));
  EXPECT_EQ(first.size, 10u);
  EXPECT_FALSE(first.device == second.device && first.file_id == second.file_id);
  // Written anew in place, it stays the same file, of another size.
  WriteFileBytes(file, "012");
  ASSERT_TRUE(FileIdentityOf(file, again));
  EXPECT_EQ(again.device, first.device);
  EXPECT_EQ(again.file_id, first.file_id);
  EXPECT_EQ(again.size, 3u);
  // Another file put in its place is another file.
  std::filesystem::remove(file);
  std::filesystem::rename(other, file);
  ASSERT_TRUE(FileIdentityOf(file, again));
  EXPECT_EQ(again.file_id, second.file_id);
  EXPECT_FALSE(FileIdentityOf(dir.Join("missing"), again));
  EXPECT_FALSE(FileIdentityOf(dir.path(), again));

  // Sizes beyond 4 GiB are whole.
  const std::string big = dir.Join("big.gbk");
  const uint64_t big_size = (uint64_t{1} << 32) + 2;
  ASSERT_TRUE(MakeSparseFile(big, big_size));
  ASSERT_TRUE(FileIdentityOf(big, again));
  EXPECT_EQ(again.size, big_size);
}

}  // namespace
