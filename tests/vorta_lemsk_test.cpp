#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "artifacts.h"
#include "clock.h"
#include "code_page.h"
#include "held_lines.h"
#include "path.h"
#include "retention.h"
#include "run_process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

// Replaces the program's clock with a fixed reading and counts the reads.
class FixedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ClockSource;
    reading_ = LocalTime{2006, 1, 15, 9, 5, 7};
    reads_ = 0;
    ClockSource = [] {
      ++reads_;
      return reading_;
    };
  }
  void TearDown() override { ClockSource = saved_; }

  static LocalTime reading_;
  static int reads_;

 private:
  LocalTime (*saved_)() = nullptr;
};

LocalTime FixedClock::reading_;
int FixedClock::reads_ = 0;

using NowStampTest = FixedClock;

// The stamp carries the true date on every day, whatever the user's
// formats: single-digit days and months included.
TEST_F(NowStampTest, RendersOneReadingOfTheClock) {
  struct Case {
    LocalTime now;
    const char* stamp;
  } const cases[] = {
      {{2006, 1, 15, 9, 5, 7}, "20060115090507"},     {{2006, 1, 5, 9, 5, 7}, "20060105090507"},
      {{2006, 12, 31, 23, 59, 59}, "20061231235959"}, {{2000, 2, 29, 0, 0, 0}, "20000229000000"},
      {{2015, 3, 4, 13, 0, 1}, "20150304130001"},
  };
  for (const auto& c : cases) {
    reading_ = c.now;
    reads_ = 0;
    EXPECT_EQ(NowStamp(), c.stamp);
    EXPECT_EQ(reads_, 1);
  }
}

// The names a run takes in `dest` (with its separator), the folder opened
// as its gate opens it.
RunArtifactsRec FormIn(const std::string& dest, const std::string& db,
                       const std::string& prefix = "") {
  DestFolder folder;
  std::string fault;
  EXPECT_EQ(OpenDestFolder(RunFolder(dest, prefix), true, folder, fault), FolderCheck::kOpened)
      << fault;
  RunArtifactsRec names;
  EXPECT_TRUE(FormRunArtifacts(folder, db, dest, prefix, names)) << names.LogName;
  return names;
}

class RunArtifactsTest : public FixedClock {
 protected:
  // The destination folder as the task hands it over: with its separator.
  std::string Dest() const { return dir_.path() + kSep; }
  RunArtifactsRec Form(const std::string& db, const std::string& prefix = "") const {
    return FormIn(Dest(), db, prefix);
  }
  void Touch(const std::string& name) const { WriteFileBytes(Dest() + name, ""); }

  TempDir dir_;
};

void ExpectDerivedNames(const RunArtifactsRec& names) {
  EXPECT_EQ(names.RestoreName, names.BaseName + ".gdb");
  EXPECT_EQ(names.LogName, names.BaseName + ".log");
  EXPECT_EQ(names.ArchiveName, names.BaseName + ".zip");
}

TEST_F(RunArtifactsTest, NamesFromLocationPrefixAndStamp) {
  struct Case {
    const char* db;
    const char* prefix;
    const char* base;
  } const cases[] = {
      {"server:C:\\MyDir\\MyDB.gdb", "daily_", "daily_MyDB_20060115090507_arc"},
      {"C:\\MyDir\\MyDB.gdb", "daily_", "daily_MyDB_20060115090507_arc"},
      {"MyDB.gdb", "", "MyDB_20060115090507_arc"},
      {"server:/data/main.gdb", "", "main_20060115090507_arc"},
      {"/data/main.gdb", "x", "xmain_20060115090507_arc"},
      {"server:C:\\data/sub\\main.gdb", "", "main_20060115090507_arc"},
      {"archive.2006.gdb", "", "archive.2006_20060115090507_arc"},
      {"C:\\My.Dir\\MyDB", "", "MyDB_20060115090507_arc"},
      {"C:\\MyDir\\ MyDB.gdb", "", "MyDB_20060115090507_arc"},
      {"C:\\MyDir\\.gdb", "daily_", "daily__20060115090507_arc"},
      {"C:\\MyDir\\", "", "_20060115090507_arc"},
      {"server:", "", "_20060115090507_arc"},
      {"MyDB.gdb", " daily_", "daily_MyDB_20060115090507_arc"},
  };
  for (const auto& c : cases) {
    reads_ = 0;
    const RunArtifactsRec names = Form(c.db, c.prefix);
    EXPECT_EQ(names.BaseName, Dest() + c.base) << c.db << " / " << c.prefix;
    ExpectDerivedNames(names);
    EXPECT_EQ(reads_, 1);
    // The names are taken by their log, made empty; nothing else is made.
    EXPECT_EQ(ReadFileBytes(names.LogName), "");
    for (const std::string& other : {names.BaseName, names.RestoreName, names.ArchiveName}) {
      EXPECT_FALSE(PathExists(other)) << other;
    }
    std::filesystem::remove(names.LogName);
  }
}

// Where no log can be made the run has no names, and nothing is made.
TEST_F(RunArtifactsTest, NoLogNoNames) {
  DestFolder missing;
  missing.path = Dest() + "missing" + kSep;
  RunArtifactsRec names;
  EXPECT_FALSE(FormRunArtifacts(missing, "MyDB.gdb", missing.path, "", names));
  EXPECT_EQ(names.LogName, missing.path + "MyDB_20060115090507_arc.log");
  EXPECT_FALSE(PathExists(missing.path));
}

// Anything at one of a candidate's four names takes it: a folder, and a
// symbolic link whose target does not exist, which a tool would write
// through. The target stays as it was.
TEST_F(RunArtifactsTest, AnythingAtANameTakesTheCandidate) {
  for (const char* suffix : {"", ".gdb", ".log", ".zip"}) {
    for (const bool link : {false, true}) {
      if (link && kWindows) continue;  // a link needs a privilege there
      SCOPED_TRACE(std::string(suffix) + (link ? " link" : " folder"));
      TempDir dir;
      const std::string dest = dir.path() + kSep;
      const std::string taken = dest + "MyDB_20060115090507_arc" + suffix;
      const std::string target = dir.Join("target");
      if (link) {
        std::filesystem::create_symlink(target, taken);
      } else {
        std::filesystem::create_directory(taken);
      }
      const RunArtifactsRec names = FormIn(dest, "MyDB.gdb");
      EXPECT_EQ(names.BaseName, dest + "MyDB_20060115090507_arc-001");
      EXPECT_FALSE(PathExists(target));
    }
  }
}

// A prefix that names a folder puts the run's files there, and that folder
// is the one the names are taken in.
TEST_F(RunArtifactsTest, APrefixWithAFolderTakesItsNamesThere) {
  std::filesystem::create_directory(dir_.Join("daily"));
  const std::string prefix = std::string("daily") + kSep + "x_";
  const RunArtifactsRec names = Form("MyDB.gdb", prefix);
  EXPECT_EQ(names.BaseName, Dest() + prefix + "MyDB_20060115090507_arc");
  EXPECT_EQ(ReadFileBytes(names.LogName), "");
}

TEST_F(RunArtifactsTest, SecondRunInTheSameSecondGetsACounter) {
  const RunArtifactsRec first = Form("server:C:\\MyDir\\MyDB.gdb", "daily_");
  WriteFileBytes(first.BaseName, "backup");
  const RunArtifactsRec second = Form("server:C:\\MyDir\\MyDB.gdb", "daily_");
  EXPECT_EQ(second.BaseName, Dest() + "daily_MyDB_20060115090507_arc-001");
  ExpectDerivedNames(second);

  WriteFileBytes(second.BaseName, "backup");
  EXPECT_EQ(Form("server:C:\\MyDir\\MyDB.gdb", "daily_").BaseName,
            Dest() + "daily_MyDB_20060115090507_arc-002");
}

// The counter goes in front of the candidate's last dot.
TEST_F(RunArtifactsTest, CounterStandsBeforeTheLastDot) {
  Touch("a.b.c_20060115090507_arc");
  const RunArtifactsRec names = Form("a.b.c.gdb");
  EXPECT_EQ(names.BaseName, Dest() + "a.b-001.c_20060115090507_arc");
  ExpectDerivedNames(names);
}

// An earlier run that deleted its backup file still owns its restored
// database, log and archive.
TEST_F(RunArtifactsTest, ExistingDerivedNameTakesTheCandidate) {
  for (const char* suffix : {".gdb", ".log", ".zip"}) {
    TempDir dir;
    const std::string dest = dir.path() + kSep;
    WriteFileBytes(dest + "MyDB_20060115090507_arc" + suffix, "");
    EXPECT_EQ(FormIn(dest, "MyDB.gdb").BaseName, dest + "MyDB_20060115090507_arc-001") << suffix;
  }
}

TEST_F(RunArtifactsTest, EveryCounterIsTestedWithAllFourNames) {
  Touch("MyDB_20060115090507_arc.log");
  Touch("MyDB_20060115090507_arc-001.zip");
  Touch("MyDB_20060115090507_arc-002");
  EXPECT_EQ(Form("MyDB.gdb").BaseName, Dest() + "MyDB_20060115090507_arc-003");
}

// What the program makes of a text in a double-byte code page: 0x95 0x5C is
// one character (表) in code page 932, while in code page 1252 its second
// byte is a backslash. Each row's folder part (as NameDir_dest's on
// Windows), database stem and quoted item, in either code page; code page
// 1252 gives the single-byte results the program has always given, and so
// do both pages on POSIX, where no text has a code page.
TEST(DoubleByteCodePage, FolderPartStemAndQuoting) {
  struct Result {
    std::string folder, stem, quoted;
  };
  struct Case {
    std::string text;
    Result cp932, cp1252;
  };
  const std::string hyo = "\x95\x5C";
  const std::string my_data = "C:\\My Data\\";
  const Case cases[] = {
      // A destination without its final backslash; a database named by it.
      {"D:\\dest\\" + hyo,
       {"D:\\dest\\", hyo, "D:\\dest\\" + hyo},
       {"D:\\dest\\" + hyo, "", "D:\\dest\\" + hyo}},
      // An item that is quoted ends in the character, not in a backslash.
      {my_data + hyo,
       {my_data, hyo, "\"" + my_data + hyo + "\""},
       {my_data + hyo, "", "\"" + my_data + hyo + "\\\""}},
      {my_data + hyo + ".gdb",
       {my_data, hyo, "\"" + my_data + hyo + ".gdb\""},
       {my_data + hyo, "", "\"" + my_data + hyo + ".gdb\""}},
      {"server:C:\\db\\x." + hyo,
       {"server:C:\\db\\", "x", "server:C:\\db\\x." + hyo},
       {"server:C:\\db\\x." + hyo, "", "server:C:\\db\\x." + hyo}},
      // A quote after the character is escaped once.
      {"say " + hyo + "\"hi\"",
       {"", "say " + hyo + "\"hi\"", "\"say " + hyo + "\\\"hi\\\"\""},
       {"say " + hyo, "\"hi\"", "\"say \x95\\\\\\\"hi\\\"\""}},
      // A backslash after the character separates in both.
      {"D:\\" + hyo + "\\",
       {"D:\\" + hyo + "\\", "", "D:\\" + hyo + "\\"},
       {"D:\\" + hyo + "\\", "", "D:\\" + hyo + "\\"}},
      {"C:\\My Dir\\",
       {"C:\\My Dir\\", "", "\"C:\\My Dir\\\\\""},
       {"C:\\My Dir\\", "", "\"C:\\My Dir\\\\\""}},
  };
  const CharSet lead_932 = LeadBytesOf(932);
  const CharSet lead_1252 = LeadBytesOf(1252);
  for (const Case& c : cases) {
    for (const CharSet* lead : {&lead_932, &lead_1252}) {
      const Result& expected = lead->any() ? c.cp932 : c.cp1252;
      SCOPED_TRACE(c.text + (lead == &lead_932 ? " in 932" : " in 1252"));
      EXPECT_EQ(SplitPath(c.text, "\\:", *lead).folder, expected.folder);
      EXPECT_EQ(RunNameLead(c.text, "", *lead), expected.stem + "_");
      EXPECT_EQ(QuoteWindowsArgument(c.text, *lead), expected.quoted);
    }
  }
  // Code page 932 has lead bytes only where the system has code pages.
  EXPECT_EQ(lead_932.any(), kSep == '\\');
}

// Only a whole name of the task's pattern is a run's file.
TEST(RunFileNameTest, MatchesTheWholeNameOnly) {
  struct Case {
    const char* name;
    bool match;
    const char* counter;
  } const cases[] = {
      {"daily_MyDB_20060115090507_arc", true, ""},
      {"daily_MyDB_20060115090507_arc.gdb", true, ""},
      {"daily_MyDB_20060115090507_arc.log", true, ""},
      {"daily_MyDB_20060115090507_arc-001.zip", true, "1"},
      {"daily_MyDB_20060115090507_arc-000", true, "0"},
      {"daily_MyDB_20060115090507_arc-0012345", true, "12345"},
      {"daily_MyDB_20060115090507_arc-01", false, ""},
      {"daily_MyDB_20060115090507_arc-", false, ""},
      {"daily_MyDB_20060115090507_arc.txt", false, ""},
      {"daily_MyDB_20060115090507_arc.Log", false, ""},
      {"daily_MyDB_20060115090507_arc.gdb.log", false, ""},
      {"daily_MyDB_20060115090507_arc.log-001", false, ""},
      {"daily_MyDB_20060115090507_arc-001-002", false, ""},
      {"daily_MyDB_2006011509050_arc", false, ""},
      {"daily_MyDB_200601150905077_arc", false, ""},
      {"daily_MyDB_2006011509050x_arc", false, ""},
      {"daily_MyDB_20060115090507_ar", false, ""},
      {"daily_MyDB_20060115090507", false, ""},
      {"daily_MyDB2_20060115090507_arc", false, ""},
      {"Daily_MyDB_20060115090507_arc", false, ""},
      {"xdaily_MyDB_20060115090507_arc", false, ""},
      {"daily_MyDB_", false, ""},
  };
  for (const auto& c : cases) {
    RunKey key;
    EXPECT_EQ(ParseRunFileName(c.name, "daily_MyDB_", key), c.match) << c.name;
    if (c.match) {
      EXPECT_EQ(key.stamp, "20060115090507") << c.name;
      EXPECT_EQ(key.counter, c.counter) << c.name;
    }
  }
}

TEST(RunFileNameTest, RunsAreOrderedByStampThenCounter) {
  // Oldest first.
  const RunKey runs[] = {{"20060115090507", ""},  {"20060115090507", "0"},
                         {"20060115090507", "2"}, {"20060115090507", "10"},
                         {"20060115090508", ""},  {"20070101000000", "1"}};
  for (size_t i = 0; i < std::size(runs); ++i) {
    for (size_t j = 0; j < std::size(runs); ++j) {
      EXPECT_EQ(NewerRun(runs[i], runs[j]), i > j) << i << " " << j;
    }
  }
}

// Held lines come back whole and in their order, past the memory bound
// (through the scratch file) and when the scratch file refuses them.
TEST(HeldLinesTest, EveryLineComesBackInItsOrder) {
  TempDir dir;
  const std::string read_only = dir.Join("read-only");
  WriteFileBytes(read_only, "");
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "a scratch file that refuses writes" : "the scratch file");
    HeldLines held;
    // A stream opened for reading fails every write, as a full disk would.
    if (refusing) held.spill = std::fopen(read_only.c_str(), "rb");
    const std::string filler(1000, 'x');
    const size_t count = 3 * kHeldInMemory / filler.size();
    for (size_t i = 0; i < count; ++i) {
      HoldLine(held, std::to_string(i) + filler, "log " + std::to_string(i));
    }
    if (!refusing) {
      EXPECT_LE(held.memory_bytes, kHeldInMemory + 2 * filler.size());
    }
    size_t next = 0;
    bool in_order = true;
    ReleaseHeldLines(held, [&](const std::string& console_text, const std::string& log_text) {
      in_order = in_order && console_text == std::to_string(next) + filler &&
                 log_text == "log " + std::to_string(next);
      ++next;
    });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, count);
  }
}

}  // namespace
