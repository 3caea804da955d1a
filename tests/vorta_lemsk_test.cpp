#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "archiver.h"
#include "artifacts.h"
#include "backup.h"
#include "clock.h"
#include "code_page.h"
#include "copy.h"
#include "file_fault_plan.h"
#include "fs.h"
#include "held_lines.h"
#include "path.h"
#include "retention.h"
#include "run_process.h"
#include "run_record.h"
#include "sandbox.h"
#include "settings_file.h"
#include "stop_signal.h"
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
  EXPECT_TRUE(FormRunArtifacts(folder, db, prefix, names)) << names.LogName;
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
  EXPECT_FALSE(FormRunArtifacts(missing, "MyDB.gdb", "", names));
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

// A task name is refused for a "]", a line break or a NUL of its own, read by
// characters: in a double-byte code page a character whose second byte is
// that of "]" is a name like any other, while in code page 1252 (and on
// POSIX, where no text has a code page) the same bytes hold a "]".
TEST(DoubleByteCodePage, TaskNamesAreCheckedByCharacters) {
  struct Case {
    unsigned code_page;
    std::string name;  // holds a character whose second byte is 0x5D
  };
  const Case cases[] = {
      {932, "\x83\x5D"}, {932, "T \x95\x5D"}, {932, "\x81\x5D x"},
      {936, "\x9B\x5D"}, {950, "\xB3\x5D"},   {950, "\xA4\x5D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + ": " + c.name);
    const CharSet lead = LeadBytesOf(c.code_page);
    EXPECT_EQ(IsTaskSectionName(c.name, lead), kSep == '\\');
    EXPECT_FALSE(IsTaskSectionName(c.name, LeadBytesOf(1252)));
    // A "]" or a line break of its own is refused in every code page.
    for (const std::string& bad :
         {std::string("]"), std::string("\r"), std::string("\n"), std::string(1, '\0')}) {
      EXPECT_FALSE(IsTaskSectionName(c.name + bad, lead));
      EXPECT_FALSE(IsTaskSectionName(bad + c.name, lead));
    }
  }
  EXPECT_FALSE(IsTaskSectionName("Nightly [main]x", LeadBytesOf(1252)));
  EXPECT_TRUE(IsTaskSectionName("Nightly [main", LeadBytesOf(1252)));
}

RunRecordEntry Entry(const std::string& task, const std::string& stamp, const std::string& base,
                     RunVerdict verdict, const std::string& folder = "/b/") {
  RunRecordEntry entry;
  entry.task = task;
  entry.stamp = stamp;
  entry.base_name = base;
  entry.folder = folder;
  entry.verdict = verdict;
  entry.files = {RecordedFile{base, 16, 1, 7}, RecordedFile{base + ".log", 300, 1, 8}};
  return entry;
}

bool SameEntry(const RunRecordEntry& a, const RunRecordEntry& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const RecordedFile& x = a.files[i];
    const RecordedFile& y = b.files[i];
    if (x.name != y.name || x.size != y.size || x.file_id != y.file_id || x.time != y.time ||
        x.has_time != y.has_time || (!x.has_time && x.device != y.device)) {
      return false;
    }
  }
  if (a.copies.size() != b.copies.size() || a.copy_target != b.copy_target) return false;
  for (size_t i = 0; i < a.copies.size(); ++i) {
    const RecordedCopy& x = a.copies[i];
    const RecordedCopy& y = b.copies[i];
    if (x.name != y.name || x.size != y.size || x.sha256 != y.sha256 || x.file_id != y.file_id ||
        x.time != y.time || x.remote_time != y.remote_time || x.method != y.method) {
      return false;
    }
  }
  return a.task == b.task && a.stamp == b.stamp && a.base_name == b.base_name &&
         a.folder == b.folder && a.verdict == b.verdict && a.reason == b.reason &&
         a.exit_code == b.exit_code && a.finished_at == b.finished_at;
}

// Whatever a task, folder or name holds, its line reads back as it was
// written, and stays one line of named fields.
TEST(RunRecordTest, ALineReadsBackAsWrittenWhateverItsValuesHold) {
  RunRecordEntry entry = Entry("T\tab%09 100%\r\nX", "20060115090507", "a,b%0A_arc\t1",
                               RunVerdict::kStopped, "/srv/back up/%25/");
  entry.reason = "signal 15";
  entry.exit_code = 143;
  entry.finished_at = 1136970307;
  entry.files.push_back(RecordedFile{"x\r\n,y", 18446744073709551615u, 2049, 1});
  // A run without copies writes the line it wrote before they existed.
  EXPECT_EQ(RunRecordLine(entry).find("copy"), std::string::npos);
  entry.copy_target = "s3 x:bucket/a,b\t%";
  // A copy an earlier version recorded has no way of its proof.
  entry.copies = {
      RecordedCopy{"c,d\te%", 5, std::string(64, 'a'), 0, 0, "2026-01-01T02:00:00Z", "md5"},
      RecordedCopy{"f", 0, std::string(64, 'b'), 77, 99, "", ""},
      RecordedCopy{"g", 1, std::string(64, 'c'), 0, 0, "", "cryptcheck"}};
  const std::string line = RunRecordLine(entry);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_EQ(
      line.rfind("task=T%09ab%2509 100%25%0D%0AX\tstamp=20060115090507\tverdict=stopped\t", 0), 0u)
      << line;
  RunRecordEntry back;
  ASSERT_TRUE(ParseRunRecordLine(line, back));
  EXPECT_TRUE(SameEntry(back, entry)) << RunRecordLine(back);
  // A later version's keys are passed over; a line without task or verdict
  // is no line of the record.
  ASSERT_TRUE(ParseRunRecordLine(line + "\tnew=1", back));
  EXPECT_TRUE(SameEntry(back, entry));
  EXPECT_FALSE(ParseRunRecordLine("verdict=good\tbase=x", back));
  EXPECT_FALSE(ParseRunRecordLine("task=T\tverdict=great", back));
  EXPECT_EQ(std::string(RunVerdictText(RunVerdict::kRemoved)), "removed");
}

// [Run] of the options file as the archive step reads it: the built-in
// writer, its level, threads and engine, each with its default for a value
// it does not take.
TEST(ReadArchiverTest, TheBuiltinWritersKeys) {
  TempDir dir;
  struct Case {
    const char* cfg;
    bool builtin;
    int level;
    int threads;
    bool zlib_only;
  };
  const Case cases[] = {
      {"", false, 6, 0, false},
      {"[Run]\r\nArchiver=Builtin\r\nArchiveLevel=2\r\nArchiveThreads=3\r\n", true, 2, 3, false},
      {"[Run]\r\nArchiver=builtin\r\nArchiveLevel=12\r\nArchiveEngine=ZLIB\r\n", true, 6, 0, true},
      {"[Run]\r\nArchiver=zip\r\nArchiveLevel=0\r\nArchiveThreads=-1\r\nArchiveEngine=isa-l\r\n",
       false, 6, 0, false},
      {"[Other]\r\nArchiver=builtin\r\nArchiveEngine=zlib\r\n", false, 6, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    const std::string cfg = dir.Join("vorta_lemsk.cfg");
    WriteFileBytes(cfg, c.cfg);
    const ArchiverRec archiver = ReadArchiver(cfg);
    EXPECT_EQ(archiver.builtin, c.builtin);
    EXPECT_EQ(archiver.level, c.level);
    EXPECT_EQ(archiver.threads, c.threads);
    EXPECT_EQ(archiver.zlib_only, c.zlib_only);
  }
}

// What CopyTo names, and where a copy of a name goes there.
TEST(CopyToTest, AFolderARemoteOrNothing) {
  const std::string folder = kWindows ? "C:\\Backup\\" : "/mnt/second/";
  const struct {
    std::string value;
    CopyKind kind;
  } cases[] = {
      {"", CopyKind::kNone},
      {"  ", CopyKind::kNone},
      {folder, CopyKind::kFolder},
      {"s3backup:bucket/nightly", CopyKind::kRemote},
      {"my remote.1:", CopyKind::kRemote},
      {"sftp-2:/srv/x", CopyKind::kRemote},
      // A drive, not a remote; without its separator, or relative, nothing.
      {"D:\\Backup", CopyKind::kInvalid},
      {folder.substr(0, folder.size() - 1), CopyKind::kInvalid},
      {"backup/", CopyKind::kInvalid},
      {"-o:x", CopyKind::kInvalid},
      {"a/b:c", CopyKind::kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(CopyKindOf(c.value), c.kind) << c.value;
  if (kWindows) {
    EXPECT_EQ(CopyKindOf("D:\\Backup\\"), CopyKind::kFolder);
  }
  EXPECT_EQ(CopyPath(folder, "n"), folder + "n");
  EXPECT_EQ(CopyPath("rr:", "n"), "rr:n");
  EXPECT_EQ(CopyPath("rr:a/", "n"), "rr:a/n");
  EXPECT_EQ(CopyPath("rr:a", "n"), "rr:a/n");
}

TEST(RunRecordTest, ReadingGivesEachRunsLastLineInTheOrderTheRunsStarted) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  EXPECT_TRUE(ReadRunRecords(record).empty());
  RunRecordEntry a = Entry("T", "20200101000000", "a_arc", RunVerdict::kStarted);
  RunRecordEntry b = Entry("T", "20200101000001", "b_arc", RunVerdict::kStarted);
  RunRecordEntry refused = Entry("T", "20200101000002", "", RunVerdict::kRefused);
  refused.files.clear();
  refused.reason = "not Active";
  // The same base name in another folder is another run.
  RunRecordEntry elsewhere = Entry("T", "20200101000000", "a_arc", RunVerdict::kGood, "/c/");
  ASSERT_TRUE(AppendRunRecord(record, a));
  ASSERT_TRUE(AppendRunRecord(record, b));
  a.verdict = RunVerdict::kGood;
  ASSERT_TRUE(AppendRunRecord(record, a));
  ASSERT_TRUE(AppendRunRecord(record, refused));
  // Each append stamps its own moment: the first refused line keeps its own.
  const RunRecordEntry first_refused = refused;
  ASSERT_TRUE(AppendRunRecord(record, elsewhere));
  ASSERT_TRUE(AppendRunRecord(record, refused));
  // A line cut short, as a full disk leaves it, and a stranger's line.
  std::ofstream(record, std::ios::binary | std::ios::app) << "garbage\r\ntask=T\tverd";
  b.verdict = RunVerdict::kFailed;
  ASSERT_TRUE(AppendRunRecord(record, b));
  EXPECT_GT(a.finished_at, 0u);

  const std::vector<RunRecordEntry> runs = ReadRunRecords(record);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_TRUE(SameEntry(runs[0], a));
  EXPECT_TRUE(SameEntry(runs[1], b));  // its last line follows the cut one on a line of its own
  EXPECT_TRUE(SameEntry(runs[2], first_refused));
  EXPECT_TRUE(SameEntry(runs[3], elsewhere));
  EXPECT_TRUE(SameEntry(runs[4], refused));
  const std::string bytes = ReadFileBytes(record);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // A name that Keep freed, taken again by a later run, is another run.
  a.verdict = RunVerdict::kRemoved;
  ASSERT_TRUE(AppendRunRecord(record, a));
  RunRecordEntry again = Entry("T", "20200101000000", "a_arc", RunVerdict::kStarted);
  ASSERT_TRUE(AppendRunRecord(record, again));
  const std::vector<RunRecordEntry> later = ReadRunRecords(record);
  ASSERT_EQ(later.size(), 6u);
  EXPECT_TRUE(SameEntry(later[0], a));
  EXPECT_TRUE(SameEntry(later[5], again));
  if (kSep == '/') {
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A record that another account owns or may write could list any file:
// it is neither read nor written.
TEST(RunRecordTest, ARecordOthersControlIsNotUsed) {
  if (kSep == '\\') GTEST_SKIP() << "POSIX owners and modes";
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  RunRecordEntry entry = Entry("T", "20200101000000", "a_arc", RunVerdict::kGood);
  ASSERT_TRUE(AppendRunRecord(record, entry));
  namespace fs = std::filesystem;
  fs::permissions(record, fs::perms::group_write, fs::perm_options::add);
  EXPECT_TRUE(ReadRunRecords(record).empty());
  EXPECT_FALSE(AppendRunRecord(record, entry));
  fs::permissions(record, fs::perms::group_write, fs::perm_options::remove);
  ASSERT_EQ(ReadRunRecords(record).size(), 1u);
  // Owned by "nobody"; the test runs as root, who may hand it over.
  ASSERT_EQ(std::system(("chown 65534 '" + record + "'").c_str()), 0);
  EXPECT_TRUE(ReadRunRecords(record).empty());
  EXPECT_FALSE(AppendRunRecord(record, entry));
}

TEST(RunRecordTest, AFailedAppendLeavesTheRecordAsItWas) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  RunRecordEntry entry = Entry("T", "20200101000000", "a_arc", RunVerdict::kStarted);
  ASSERT_TRUE(AppendRunRecord(record, entry));
  const std::string before = ReadFileBytes(record);
  SetFileFaults("append:1:.runs");
  entry.verdict = RunVerdict::kGood;
  EXPECT_FALSE(AppendRunRecord(record, entry));
  SetFileFaults("");
  EXPECT_EQ(ReadFileBytes(record), before);
  ASSERT_EQ(ReadRunRecords(record).size(), 1u);
  EXPECT_EQ(ReadRunRecords(record)[0].verdict, RunVerdict::kStarted);
}

// Runs that end at once each append their lines whole.
TEST(RunRecordTest, AppendsAtOnceStayWholeLines) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  const int kWriters = 6;
  const int kLines = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&record, w] {
      for (int i = 0; i < kLines; ++i) {
        RunRecordEntry entry =
            Entry("T" + std::to_string(w), "20200101000000",
                  "r" + std::to_string(i) + "_arc" + std::string(200, 'x'), RunVerdict::kGood);
        AppendRunRecord(record, entry);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(ReadRunRecords(record).size(), static_cast<size_t>(kWriters * kLines));
  EXPECT_EQ(Lines(ReadFileBytes(record)).size(), static_cast<size_t>(kWriters * kLines));
}

// A restore's and a drill's lines are no run's: the run's verdict stays
// its own, they read back as written, and a prune of their removed run
// keeps them (the drill's time feeds the metrics); the restorable file's
// SHA-256 reads back with its file.
TEST(RunRecordTest, RestoreAndDrillLinesLeaveTheRunsAsTheyWere) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  RunRecordEntry run = Entry("T", "20200101000000", "a_arc", RunVerdict::kGood);
  run.files[0].sha256 = std::string(64, 'e');
  ASSERT_TRUE(AppendRunRecord(record, run));
  DrillRecordEntry drill;
  drill.event = "verified";
  drill.task = "T";
  drill.stamp = run.stamp;
  drill.folder = run.folder;
  drill.base_name = run.base_name;
  drill.result = "failed";
  drill.reason = "a_arc.zip - CRC-32 differs\tagain";
  drill.from_copy = true;
  ASSERT_TRUE(AppendDrillRecord(record, drill));
  DrillRecordEntry restore = drill;
  restore.event = "restore";
  restore.result = "good";
  restore.target = "localhost:/data/new.fdb";
  ASSERT_TRUE(AppendDrillRecord(record, restore));
  std::vector<RunRecordEntry> runs = ReadRunRecords(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, RunVerdict::kGood);
  EXPECT_EQ(runs[0].files[0].sha256, std::string(64, 'e'));
  EXPECT_EQ(runs[0].files[1].sha256, "");
  const std::vector<DrillRecordEntry> drills = ReadDrillRecords(record);
  ASSERT_EQ(drills.size(), 2u);
  EXPECT_EQ(drills[0].reason, drill.reason);
  EXPECT_TRUE(drills[0].from_copy);
  EXPECT_EQ(drills[1].event, "restore");
  EXPECT_EQ(drills[1].target, restore.target);
  run.verdict = RunVerdict::kRemoved;
  ASSERT_TRUE(AppendRunRecord(record, run));
  ASSERT_TRUE(PruneRemovedRuns(record, 1));
  EXPECT_TRUE(ReadRunRecords(record).empty());
  EXPECT_EQ(ReadDrillRecords(record).size(), 2u);
}

TEST(RunRecordTest, PruningDropsTheRemovedRunsWholeOrNothing) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  RunRecordEntry gone = Entry("T", "20200101000000", "a_arc", RunVerdict::kGood);
  RunRecordEntry kept = Entry("T", "20200101000001", "b_arc", RunVerdict::kGood);
  RunRecordEntry refused = Entry("T", "20200101000002", "", RunVerdict::kRefused);
  refused.files.clear();
  for (RunRecordEntry* entry : {&gone, &kept, &refused})
    ASSERT_TRUE(AppendRunRecord(record, *entry));
  gone.verdict = RunVerdict::kRemoved;
  ASSERT_TRUE(AppendRunRecord(record, gone));
  // Fewer removed runs than asked for: nothing changes.
  const std::string before = ReadFileBytes(record);
  EXPECT_TRUE(PruneRemovedRuns(record, 2));
  EXPECT_EQ(ReadFileBytes(record), before);
  // A replace whose new file cannot be written or renamed leaves the old.
  for (const char* fault : {"write:1", "rename:1"}) {
    SetFileFaults(fault);
    EXPECT_FALSE(PruneRemovedRuns(record, 1)) << fault;
    SetFileFaults("");
    EXPECT_EQ(ReadFileBytes(record), before) << fault;
  }
  EXPECT_TRUE(PruneRemovedRuns(record, 1));
  const std::vector<RunRecordEntry> runs = ReadRunRecords(record);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(SameEntry(runs[0], kept));
  EXPECT_TRUE(SameEntry(runs[1], refused));
  EXPECT_EQ(Lines(ReadFileBytes(record)).size(), 2u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Windows' lock file lies beside the record.
  EXPECT_EQ(left.size(), kSep == '/' ? 1u : 2u);
}

TEST(KeepDecisionTest, OnlyThisTasksFinishedRunsOlderThanItsNewestGoodOnesGo) {
  const RunVerdict good = RunVerdict::kGood;
  const RunVerdict failed = RunVerdict::kFailed;
  struct Case {
    const char* name;
    int32_t keep;
    std::vector<RunRecordEntry> runs;  // in the record's order; "now_arc" is this run
    std::vector<std::string> removed;  // base names, oldest first
  };
  const RunRecordEntry now = Entry("T", "20200105000000", "now_arc", good);
  const auto with = [&now](std::vector<RunRecordEntry> older) {
    older.push_back(now);
    return older;
  };
  RunRecordEntry broken = Entry("T", "20200103000000", "broken_arc", good);
  broken.files[0].size = 0;  // a file that changed after its run
  const std::vector<Case> cases = {
      {"older good runs go, oldest first",
       2,
       with({Entry("T", "20200101000000", "a_arc", good),
             Entry("T", "20200102000000", "b_arc", good),
             Entry("T", "20200103000000", "c_arc", good)}),
       {"a_arc", "b_arc"}},
      {"failed and stopped runs older than the oldest kept one go; newer ones stay",
       2,
       with({Entry("T", "20200101000000", "a_arc", failed),
             Entry("T", "20200101000001", "s_arc", RunVerdict::kStopped),
             Entry("T", "20200102000000", "b_arc", good),
             Entry("T", "20200103000000", "c_arc", failed)}),
       {"a_arc", "s_arc"}},
      {"runs in progress or killed, refused and removed runs are never removed",
       1,
       with({Entry("T", "20200101000000", "a_arc", RunVerdict::kStarted),
             Entry("T", "20200101000001", "", RunVerdict::kRefused),
             Entry("T", "20200102000000", "b_arc", RunVerdict::kRemoved),
             Entry("T", "20200103000000", "c_arc", good)}),
       {"c_arc"}},
      {"failed runs and runs whose files changed take no place",
       2,
       with({Entry("T", "20200101000000", "a_arc", good),
             Entry("T", "20200102000000", "b_arc", failed), broken}),
       {}},
      {"another task's runs, or this task's in another folder, stay; the letter case of the "
       "task does not count",
       1,
       with({Entry("S", "20200101000000", "a_arc", good),
             Entry("T", "20200101000001", "b_arc", good, "/c/"),
             Entry("t", "20200102000000", "c_arc", good)}),
       {"c_arc"}},
      {"runs stamped after this run, or of its second but started after it, stay",
       1,
       {Entry("T", "20200101000000", "a_arc", good), now,
        Entry("T", "20200105000000", "same_arc", good),
        Entry("T", "20990101000000", "z_arc", good)},
       {"a_arc"}},
      {"a run whose name a later run took again had lost its files: it is neither counted nor "
       "removed",
       1,
       {Entry("T", "20200105000000", "now_arc", good), now},
       {}},
      {"a run of the same second that started before it is older",
       1,
       with({Entry("T", "20200105000000", "first_arc", good)}),
       {"first_arc"}},
      {"Keep=0 keeps all", 0, with({Entry("T", "20200101000000", "a_arc", good)}), {}},
      {"Keep=-1 keeps all", -1, with({Entry("T", "20200101000000", "a_arc", good)}), {}},
      {"a run the record does not hold removes nothing",
       1,
       {Entry("T", "20200101000000", "a_arc", good)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RunRecordEntry> removals =
        RunsToRemove(c.runs, now, KeepRules{c.keep},
                     [](const RunRecordEntry& run) { return run.files[0].size != 0; });
    std::vector<std::string> removed;
    for (const RunRecordEntry& run : removals) removed.push_back(run.base_name);
    EXPECT_EQ(removed, c.removed);
  }
}

// Runs whose stamps are out of the record's order (the clock stepped back,
// the autumn night): --check's Keep line keeps what Keep keeps, both
// reading the runs in the record's order and leaving out a run stamped
// after the run deciding.
TEST(RetentionTest, TheCheckAndKeepDecideAlikeWhenStampsAreOutOfOrder) {
  const RunVerdict good = RunVerdict::kGood;
  const RunRecordEntry early = Entry("T", "20261025024500", "a_arc", good);
  const RunRecordEntry stepped = Entry("T", "20261025021000", "b_arc", good);
  const RunRecordEntry now = Entry("T", "20261025023000", "c_arc", good);
  const std::vector<RunRecordEntry> runs = {early, stepped, now};
  const auto intact = [](const RunRecordEntry&) { return true; };
  const std::vector<RunRecordEntry> removals = RunsToRemove(runs, now, KeepRules{1}, intact);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].base_name, "b_arc");
  const auto kept = RunsKept(runs, "T", "/b/", KeepRules{1}, intact, now.stamp);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first.base_name, "c_arc");
}

// The calendar rules over one task's runs, oldest first, the last being
// this run. Stamps are local time, so the days of a clock change are days
// like others: their runs are told apart by stamp, and two runs of one
// stamp (the hour repeated in autumn) by the order in which they started.
TEST(KeepDecisionTest, TheCalendarRulesKeepTheNewestGoodRunOfEachPeriod) {
  struct Run {
    const char* stamp;
    char kind;  // g good, c good but changed since, f failed, s stopped, k killed
  };
  struct Case {
    const char* name;
    KeepRules rules;
    std::vector<Run> runs;
    std::vector<size_t> removed;  // positions in `runs`
  };
  const std::vector<Case> cases = {
      {"a month's last day is its month's newest run",
       {0, 0, 0, 2},
       {{"20260130220000", 'g'},
        {"20260131100000", 'g'},
        {"20260131220000", 'g'},
        {"20260201020000", 'g'}},
       {0, 1}},
      {"an ISO week runs across the year's change",
       {0, 0, 2, 0},
       {{"20251228020000", 'g'}, {"20251229020000", 'g'}, {"20260101020000", 'g'}},
       {1}},
      {"ISO week 53 is a week of its own",
       {0, 0, 3, 0},
       {{"20201227020000", 'g'},
        {"20201228020000", 'g'},
        {"20210103020000", 'g'},
        {"20210104020000", 'g'}},
       {1}},
      {"the spring day that misses an hour",
       {0, 2, 0, 0},
       {{"20260328230000", 'g'},
        {"20260329013000", 'g'},
        {"20260329033000", 'g'},
        {"20260330020000", 'g'}},
       {0, 1}},
      {"the autumn day that repeats an hour: the later start of one stamp is newer",
       {0, 2, 0, 0},
       {{"20261024023000", 'g'},
        {"20261025023000", 'g'},
        {"20261025023000", 'g'},
        {"20261026023000", 'g'}},
       {0, 1}},
      {"several runs in one day: the rules keep the union",
       {2, 1, 0, 0},
       {{"20260101080000", 'g'}, {"20260101120000", 'g'}, {"20260101180000", 'g'}},
       {0}},
      {"failed and stopped runs between good ones stay until the oldest kept run passes them",
       {2, 0, 0, 0},
       {{"20260101020000", 'g'},
        {"20260102020000", 'f'},
        {"20260103020000", 'g'},
        {"20260104020000", 's'},
        {"20260105020000", 'g'}},
       {0, 1}},
      {"a failed day counts for no day; a changed run is not good",
       {0, 2, 0, 0},
       {{"20260101020000", 'g'},
        {"20260102020000", 'c'},
        {"20260103020000", 'f'},
        {"20260104020000", 'g'}},
       {}},
      {"a rule short of its periods removes no failed run, only good runs no rule keeps",
       {0, 7, 0, 0},
       {{"20260101010000", 'f'},
        {"20260101020000", 'g'},
        {"20260101030000", 'g'},
        {"20260102020000", 'g'}},
       {1}},
      {"runs in progress or killed are never removed",
       {1, 0, 0, 0},
       {{"20260101020000", 'k'}, {"20260102020000", 'g'}, {"20260103020000", 'g'}},
       {1}},
      {"every rule 0 keeps everything",
       {0, 0, 0, 0},
       {{"20260101020000", 'g'}, {"20260102020000", 'f'}, {"20260103020000", 'g'}},
       {}},
  };
  const auto verdict = [](char kind) {
    switch (kind) {
      case 'f':
        return RunVerdict::kFailed;
      case 's':
        return RunVerdict::kStopped;
      case 'k':
        return RunVerdict::kStarted;
      default:
        return RunVerdict::kGood;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunRecordEntry> runs;
    std::vector<bool> good;
    for (const Run& run : c.runs) {
      runs.push_back(Entry("T", run.stamp, std::string(run.stamp) + "_arc", verdict(run.kind)));
      good.push_back(run.kind == 'g');
    }
    const KeepDecision decision = DecideKeep(runs, good, c.rules);
    std::vector<size_t> removed;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (decision.remove[i]) removed.push_back(i);
    }
    EXPECT_EQ(removed, c.removed);
  }
  // ISO weeks: the first Thursday's week is week 1; 2020 and 2026 have 53.
  const std::pair<const char*, int32_t> weeks[] = {
      {"20210103", 202053}, {"20201228", 202053}, {"20251229", 202601}, {"20270101", 202653},
      {"20270104", 202701}, {"20240101", 202401}, {"20261231", 202653}, {"20260230", 0},
  };
  for (const auto& week : weeks) EXPECT_EQ(IsoWeekOf(week.first), week.second) << week.first;
}

// 7 / 4 / 12 over two months of nightly runs: the last 7 nights, the
// Sundays' runs of the 3 weeks before, and January's last night.
TEST(KeepDecisionTest, SevenDaysFourWeeksTwelveMonthsOverTwoMonthsOfNights) {
  std::vector<RunRecordEntry> runs;
  std::vector<bool> good;
  for (int month = 1; month <= 3; ++month) {
    for (int day = 1; day <= (month == 2 ? 28 : 31) && !(month == 3 && day > 1); ++day) {
      const auto two = [](int n) {
        return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
      };
      const std::string stamp = "2026" + two(month) + two(day) + "020000";
      runs.push_back(Entry("T", stamp, stamp + "_arc", RunVerdict::kGood));
      good.push_back(true);
    }
  }
  const KeepDecision decision = DecideKeep(runs, good, KeepRules{0, 7, 4, 12});
  std::vector<std::string> kept;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(decision.remove[i], decision.kept_by[i] == 0) << runs[i].stamp;
    if (!decision.remove[i]) kept.push_back(runs[i].stamp.substr(0, 8));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"20260131", "20260208", "20260215", "20260222",
                                            "20260223", "20260224", "20260225", "20260226",
                                            "20260227", "20260228", "20260301"}));
  EXPECT_EQ(decision.kept_by.back(), unsigned{kKeptByDaily | kKeptByWeekly | kKeptByMonthly});
}

// Two task names whose double-byte characters differ in a trail byte that
// is an ASCII letter are two tasks; ASCII letters of their own match in
// any case. POSIX names have no code page: there every byte stands alone.
TEST(KeepDecisionTest, TaskNamesAreComparedByCharactersOfTheCodePage) {
  const CharSet lead = MakeCharSet(std::string(1, '\x8F'));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"Nightly", "NIGHTLY", true},
      {"\x8F\x74", "\x8F\x54", false},      // two characters of code page 932
      {"\x8F\x74x", "\x8F\x74X", true},     // the ASCII letter after one
      {"x\x8F", "X\x8F", true},             // a lead byte at the end stands alone
      {"\x8F\x74", "\x8F\x74\x74", false},  // another length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTaskName(c.a, c.b, lead), c.same) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(SameTaskName("\x8F\x74", "\x8F\x54", CharSet()));
  if (kSep == '\\') {
    EXPECT_FALSE(SameTaskName("\x8F\x74", "\x8F\x54", LeadBytesOf(932)));
  }

  // Keep of task [\x8F\x74] never touches the runs of task [\x8F\x54].
  const RunRecordEntry other = Entry("\x8F\x54", "20200101000000", "a_arc", RunVerdict::kGood);
  const RunRecordEntry own = Entry("\x8F\x74", "20200102000000", "b_arc", RunVerdict::kGood);
  const RunRecordEntry now = Entry("\x8F\x74", "20200103000000", "c_arc", RunVerdict::kGood);
  const auto intact = [](const RunRecordEntry&) { return true; };
  const std::vector<RunRecordEntry> removals =
      RunsToRemove({other, own, now}, now, KeepRules{1}, intact, lead);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].base_name, "b_arc");
}

// A file is the run's by its number, size and modification time; the
// device number, which a new mount changes, is no part of it.
TEST(RunRecordTest, AFileIsTheRunsByItsNumberSizeAndTime) {
  TempDir dir;
  const std::string path = dir.Join("a_arc");
  WriteFileBytes(path, "backup");
  FileIdentity id;
  ASSERT_TRUE(FileIdentityOf(path, id));
  RecordedFile file{"a_arc", id.size, id.file_id, id.time};
  RecordedFile earlier{"a_arc", id.size, id.file_id, 0, false, id.device};
  struct Case {
    const char* name;
    std::function<void(FileIdentity&)> change;
    bool same;          // for a file recorded with its time
    bool same_earlier;  // for one an earlier version recorded with its device
  };
  const std::vector<Case> cases = {
      {"the same file", [](FileIdentity&) {}, true, true},
      {"another device number", [](FileIdentity& x) { x.device += 1; }, true, false},
      {"the same number, another size", [](FileIdentity& x) { x.size += 1; }, false, false},
      {"the same number, another time", [](FileIdentity& x) { x.time += 1; }, false, true},
      {"another number", [](FileIdentity& x) { x.file_id += 1; }, false, false},
  };
  for (const Case& c : cases) {
    FileIdentity now = id;
    c.change(now);
    EXPECT_EQ(SameRecordedFile(file, now), c.same) << c.name;
    EXPECT_EQ(SameRecordedFile(earlier, now), c.same_earlier) << c.name;
  }
  // A new file of the same size at the name, made later: the system may
  // hand it the old number, but not the old time.
  const auto made = std::filesystem::last_write_time(path);
  std::filesystem::remove(path);
  WriteFileBytes(path, "BACKUP");
  std::filesystem::last_write_time(path, made + std::chrono::seconds(1));
  FileIdentity again;
  ASSERT_TRUE(FileIdentityOf(path, again));
  EXPECT_FALSE(SameRecordedFile(file, again));
}

// A line an earlier version wrote: its files by device, number and size,
// and a prefix's folder in its base name, which now belongs to the folder.
TEST(RunRecordTest, AnEarlierVersionsLineIsReadAsWellAsItCanBe) {
  RunRecordEntry entry;
  ASSERT_TRUE(ParseRunRecordLine(
      "task=T\tstamp=20200101000000\tverdict=good\treason=\texit=0\tat=1\tfolder=/d/\t"
      "base=sub/x_20200101000000_arc\tfile=16,2049,7,x_20200101000000_arc",
      entry));
  EXPECT_EQ(entry.folder, "/d/sub/");
  EXPECT_EQ(entry.base_name, "x_20200101000000_arc");
  ASSERT_EQ(entry.files.size(), 1u);
  EXPECT_FALSE(entry.files[0].has_time);
  EXPECT_EQ(entry.files[0].device, 2049u);
  EXPECT_EQ(entry.files[0].file_id, 7u);
  RunRecordEntry back;
  ASSERT_TRUE(ParseRunRecordLine(RunRecordLine(entry), back));
  EXPECT_TRUE(SameEntry(back, entry));

  // 表 (0x95 0x5C) and ソ (0x83 0x5C) end in the byte of "\" in code page
  // 932: a base name that holds them is one name, a prefix folder in front
  // of it is still the folder's.
  const std::string sep(1, kPathDelimiter);
  const struct {
    std::string base, folder, name;
  } cases[] = {
      {"\x95\x5C\x95\x5C_20200101000000_arc", "/d/", "\x95\x5C\x95\x5C_20200101000000_arc"},
      {"\x83\x5C_x\x83\x5C", "/d/", "\x83\x5C_x\x83\x5C"},
      {"s\x95\x5C" + sep + "\x95\x5C_x", "/d/s\x95\x5C" + sep, "\x95\x5C_x"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ParseRunRecordLine("task=T\tverdict=good\tfolder=/d/\tbase=" + c.base, entry,
                                   LeadBytesOf(932)));
    EXPECT_EQ(entry.folder, c.folder) << c.base;
    EXPECT_EQ(entry.base_name, c.name) << c.base;
  }
}

// Lines a prune cannot read stay in their place, and a new record that a
// prune killed before its rename left is removed by the next append,
// which holds the lock; nothing else beside the record is touched.
TEST(RunRecordTest, PruningKeepsLinesItCannotReadAndAKilledPrunesFileGoes) {
  TempDir dir;
  const std::string record = dir.Join("vorta_lemsk.runs");
  RunRecordEntry gone = Entry("T", "20200101000000", "a_arc", RunVerdict::kGood);
  RunRecordEntry kept = Entry("T", "20200101000001", "b_arc", RunVerdict::kGood);
  ASSERT_TRUE(AppendRunRecord(record, gone));
  std::ofstream(record, std::ios::binary | std::ios::app)
      << "; kept by hand\r\ntask=T\tverdict=verified\tbase=a_arc\r\n";
  ASSERT_TRUE(AppendRunRecord(record, kept));
  gone.verdict = RunVerdict::kRemoved;
  ASSERT_TRUE(AppendRunRecord(record, gone));
  ASSERT_TRUE(PruneRemovedRuns(record, 1));
  const std::vector<std::string> lines = Lines(ReadFileBytes(record));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "; kept by hand");
  EXPECT_EQ(lines[1], "task=T\tverdict=verified\tbase=a_arc");
  EXPECT_NE(lines[2].find("\tbase=b_arc\t"), std::string::npos);

  // Only the replace's own hidden, marked name is a killed prune's; an
  // administrator's copies of any other name stay, six letters or not.
  const std::string left =
      dir.Join(std::string(".vorta_lemsk.runs.vl-new.") + (kSep == '/' ? "Xy12Ab" : "new"));
  WriteFileBytes(left, "half a record");
  const std::vector<std::string> copies = {
      record + ".old",    record + ".Xy12Ab", record + ".backup", record + ".new",
      record + ".202612", dir.Join(".vorta_lemsk.runs.Xy12Ab"),   record + ".lock.Xy12Ab"};
  for (const std::string& copy : copies) WriteFileBytes(copy, "a user's copy");
  ASSERT_TRUE(AppendRunRecord(record, kept));
  EXPECT_FALSE(PathExists(left));
  for (const std::string& copy : copies) EXPECT_EQ(ReadFileBytes(copy), "a user's copy") << copy;
}

// Held lines come back whole and in their order, past the memory bound
// (through the scratch file) and when the scratch file refuses them.
// The plan of a run with every flag on, and what its result and its
// Stopped line make of the steps' ends: the reason is the first failure in
// the plan's order, "log incomplete" only when no step failed, and a stop
// is the stop whatever failed.
TEST(RunResultTest, TheReasonIsTheFirstFailureAndAStopIsTheStop) {
  RunContext run;
  run.TaskSettings.Restore = 1;
  run.TaskSettings.ZIP = 1;
  run.TaskSettings.DelTmpFile = 1;
  const std::vector<PlanStep> plan = RunPlan(run);
  std::vector<std::string> names;
  for (const PlanStep& step : plan) names.push_back(step.name);
  ASSERT_EQ(names, (std::vector<std::string>{"save", "restore", "ZIP", "delete", "ZIP"}));

  const StepEnd ok{StepResult::kSucceeded, "", 0};
  const StepEnd no{StepResult::kNotRun, "", 0};
  const auto failed = [](const char* why) { return StepEnd{StepResult::kFailed, why, 0}; };
  struct Case {
    std::vector<StepEnd> ends;
    bool log_failed;
    int signal;
    RunVerdict verdict;
    std::string reason;
    int64_t exit_code;
    std::string stopped;
  };
  const Case cases[] = {
      {{ok, ok, ok, ok, ok}, false, 0, RunVerdict::kGood, "", 0, ""},
      {{failed("exit code 1"), no, no, no, no},
       true,
       0,
       RunVerdict::kFailed,
       "save: exit code 1",
       3,
       ""},
      {{ok, ok, failed("not written"), no, failed("not written")},
       false,
       0,
       RunVerdict::kFailed,
       "ZIP: not written",
       3,
       ""},
      {{ok, ok, ok, ok, ok}, true, 0, RunVerdict::kFailed, "log incomplete", 3, ""},
      {{failed("exit code 143"), no, no, no, no},
       false,
       15,
       RunVerdict::kStopped,
       "signal 15",
       StopExitCode(15),
       "   Stopped: signal 15 - not run: restore, ZIP, delete"},
      {{ok, ok, ok, no, no},
       false,
       2,
       RunVerdict::kStopped,
       "signal 2",
       StopExitCode(2),
       "   Stopped: signal 2 - not run: ZIP, delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const TaskResult result = JudgeRun(plan, c.ends, c.log_failed, c.signal, false);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.stop_signal, c.signal);
    if (!c.stopped.empty()) {
      EXPECT_EQ(StoppedLine(plan, c.ends, c.signal), c.stopped);
    }
  }
  const TaskResult console = JudgeRun(plan, {ok, no, no, no, no}, false, 0, true);
  EXPECT_EQ(console.verdict, RunVerdict::kStopped);
  EXPECT_EQ(console.reason, "console");
  EXPECT_EQ(console.exit_code, 1);
}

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
