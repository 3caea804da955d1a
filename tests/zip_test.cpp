// The ZIP writer: what a failed, stopped or refused addition leaves, on
// every platform. The readers' checks of its archives are in
// zip_test-posix.cpp (and, for the Windows build, zip_check.py).
#include "zip_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_fault_plan.h"
#include "file_result.h"
#include "zip_journal.h"
#include "zip_reader.h"

// Builds sample files, adds them to archives through AddFileToZip and reads them back with the
// program's own reader, then drives the same call through faults, stops, crafted archives and two
// overlapping additions. The sample helpers run in a fixed order: the files are written first, an
// archive takes them one by one, and the reading turns it into one string to compare. The tests of
// failures keep a copy of the archive's bytes from before and compare it afterwards. File faults
// are set through a free function, not through the fixture, so a plan stays in force until it is
// cleared.
DestFolder FolderAt(const std::string& path) {
  DestFolder folder;
  folder.path = path;
  return folder;
}

// The separator is added here. FolderAt takes its path as it is, so a caller of that one must end
// the path with a separator itself.
DestFolder FolderOf(const TempDir& dir) { return FolderAt(dir.path() + kSep); }

namespace {

// The same bytes on every run: a linear congruential generator.
struct Noise {
  // The fixed seed starts the same sequence for each new Noise, so the bytes of a sample depend
  // only on how many were drawn before it.
  uint32_t state = 12345;
  char Next() {
    // Unsigned arithmetic wraps at 32 bits by definition, which is the generator's modulus.
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
    // steps; the lowest one merely alternates.
    return static_cast<char>(state >> 16);
  }
};

}  // namespace

// Joins folder and name as plain strings, so `folder` must end in a separator. The names come back
// in the order written, which is also the order in which WriteSampleArchive adds them.
std::vector<std::string> WriteSampleFiles(const std::string& folder) {
  Noise noise;
  std::string log;
  // The loop ends with the first row that reaches 300000 bytes, after some thousands of rows, so
  // the product stays far inside an int. Row 13, for example, holds 13 * 7919 % 100003 = 2944.
  for (int i = 0; log.size() < 300000; ++i) {
    log += "17.12.2026 03:00:" + std::to_string(i % 60) + "   file: backup row " +
           std::to_string(i * 7919 % 100003) + " size=" + std::to_string(i) + "\r\n";
  }
  std::string mixed;
  while (mixed.size() < 600000) {
    // A stretch of noise, then one of the text again: the repeats reach
    // back across the pieces' borders.
    for (int i = 0; i < 3000; ++i) mixed += noise.Next();
    // The start is at most 199999, so 5000 bytes always fit inside the log. Each round thus adds
    // 3000 + 5000 = 8000 bytes, and 75 rounds give exactly 600000. Tests that count pieces of
    // mixed.bin build on that size.
    mixed += log.substr(mixed.size() % 200000, 5000);
  }
  // Drawn from the same generator after the noise of mixed.bin, so it goes on in the sequence
  // instead of repeating that file's first bytes.
  std::string random;
  for (int i = 0; i < 100000; ++i) random += noise.Next();
  // The empty file comes first, so an archive of the samples begins with an entry of no data and
  // is then continued behind it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""}, {"text.log", log}, {"mixed.bin", mixed}, {"random.bin", random}};
  std::vector<std::string> names;
  for (const auto& file : files) {
    WriteFileBytes(folder + file.first, file.second);
    names.push_back(file.first);
  }
  return names;
}

// The cases vary level, threads and piece size together. With pieces of 1024 bytes a sample is cut
// into hundreds, while the 1 MiB of whole.zip is more than the largest sample, so each file there
// is a single piece. The ZIP64 records have to be forced, since files this small do not need them.
std::vector<SampleCase> SampleCases() {
  const auto make = [](const char* name, int level, int threads, size_t chunk, bool zip64) {
    SampleCase sample;
    sample.archive = name;
    sample.options.level = level;
    sample.options.threads = threads;
    sample.options.chunk_size = chunk;
    sample.options.force_zip64 = zip64;
    return sample;
  };
  return {make("level1.zip", 1, 1, 1024, false), make("level6.zip", 6, 3, 4096, false),
          make("level9.zip", 9, 2, 65536, false), make("zip64.zip", 6, 2, 4096, true),
          make("whole.zip", 6, 0, size_t{1} << 20, false)};
}

// Adds to whatever archive is already there. A second call on the same archive therefore fails
// with "entry exists", and a caller that reuses a folder must remove the old archive first.
// Returns an empty string on success; at the first failure it returns the file and the reason, and
// the entries added before stay.
std::string WriteSampleArchive(const std::string& folder, const SampleCase& sample,
                               const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const ZipResult result =
        AddFileToZip(FolderAt(folder), sample.archive, file, file, sample.options, ZipHooks());
    if (!result.ok) return file + ": " + result.reason;
  }
  return std::string();
}

// Returns either the listing, one "name=bytes" and a newline per entry, or the reason of the first
// failure alone, without the entries read before it. Both come as a plain string, so a caller has
// to compare with the whole expected listing or with the start of a reason.
std::string ReadWithOwnReader(const std::string& folder, const std::string& archive) {
  OpenedFile file;
  std::string reason;
  std::vector<ZipCentralEntry> entries;
  // The entries are listed only if the file opened; whichever step fails has filled `reason`.
  if (!OpenFileIn(FolderAt(folder), archive, OpenFor::kRead, file, reason) ||
      !ListZipEntries(file, entries, reason)) {
    return reason;
  }
  std::string listing;
  for (const ZipCentralEntry& entry : entries) {
    std::string bytes;
    // Appends, so an entry may arrive in several parts; `bytes` is new for each entry.
    const ZipEntrySink sink = [&bytes](const char* data, size_t length, std::string&) {
      bytes.append(data, length);
      return true;
    };
    if (!ReadZipEntry(file, entry, sink, reason)) return reason;
    listing += entry.name + "=" + bytes + "\n";
  }
  return listing;
}

namespace {

class ZipWriter : public ::testing::Test {
 protected:
  // An ASSERT leaves a test at once and skips its own clearing of the faults, so they are cleared
  // here too, before they can reach the next test.
  void TearDown() override {
    SetFileFaults("");
    OnFileFault(nullptr);
  }
  // The file's name serves as the entry's name as well, so adding one file twice to an archive
  // meets the refusal of duplicates.
  ZipResult Add(const std::string& archive, const std::string& file, const ZipOptions& options,
                const ZipHooks& hooks = ZipHooks()) {
    return AddFileToZip(FolderOf(dir_), archive, file, file, options, hooks);
  }
  TempDir dir_;
};

// Pieces of 4 KiB cut text.log into more than 70 and mixed.bin into well over 100, which leaves
// room for a fault or a stop in the middle of an entry.
ZipOptions SmallPieces() {
  ZipOptions options;
  options.chunk_size = 4096;
  options.threads = 2;
  return options;
}

TEST_F(ZipWriter, WritesEverySampleArchive) {
  const std::string folder = dir_.path() + kSep;
  const std::vector<std::string> files = WriteSampleFiles(folder);
  for (const SampleCase& sample : SampleCases()) {
    EXPECT_EQ(WriteSampleArchive(folder, sample, files), "") << sample.archive;
  }
}

// The program's own reader gives back every sample's bytes from every way
// of writing them, ZIP64 records too.
TEST_F(ZipWriter, TheOwnReaderReadsEverySampleArchiveBack) {
  const std::string folder = dir_.path() + kSep;
  const std::vector<std::string> files = WriteSampleFiles(folder);
  std::string expected;
  // Built in the form ReadWithOwnReader returns, in the order of the additions, so one comparison
  // covers names, order and contents.
  for (const std::string& file : files) expected += file + "=" + ReadFileBytes(folder + file) + "\n";
  for (const SampleCase& sample : SampleCases()) {
    ASSERT_EQ(WriteSampleArchive(folder, sample, files), "") << sample.archive;
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of about a million
    // bytes each.
    EXPECT_TRUE(ReadWithOwnReader(folder, sample.archive) == expected) << sample.archive;
  }
}

// A byte changed in an entry's data, a stored entry's CRC-32 and an
// archive cut short: each refused, naming the entry where there is one.
TEST_F(ZipWriter, TheOwnReaderRefusesDamage) {
  const std::string folder = dir_.path() + kSep;
  WriteSampleFiles(folder);
  ZipOptions options;
  ASSERT_TRUE(Add("good.zip", "text.log", options).ok);
  ASSERT_TRUE(Add("good.zip", "random.bin", options).ok);
  const std::string good = ReadFileBytes(folder + "good.zip");
  // The first central directory header, that of text.log. The bytes just before it are the end of
  // random.bin's data, and its CRC-32 stands 16 bytes into it.
  const size_t directory = good.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string reason;
  } cases[] = {
      {"a byte of the log's data", [](std::string& b) { b[200] = static_cast<char>(b[200] ^ 1); },
       "text.log - "},
      {"a byte of the last entry's data",
       [directory](std::string& b) { b[directory - 10] = static_cast<char>(b[directory - 10] ^ 4); },
       "random.bin - "},
      {"the recorded CRC-32",
       [directory](std::string& b) { b[directory + 16] = static_cast<char>(b[directory + 16] ^ 1); },
       kZipRefused},
      {"cut short", [](std::string& b) { b.resize(b.size() - 30); }, kZipRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(folder + "bad.zip", bytes);
    const std::string read = ReadWithOwnReader(folder, "bad.zip");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // result begins with the expected reason.
    EXPECT_EQ(read.rfind(c.reason, 0), 0u) << read;
  }
}

// A stopped or failed addition leaves an archive byte for byte as it was,
// and a new archive not at all, wherever in the entry it ends.
TEST_F(ZipWriter, AFailedOrStoppedAdditionLeavesTheArchiveAsItWas) {
  const std::string folder = dir_.path() + kSep;
  WriteSampleFiles(folder);
  ASSERT_TRUE(Add("kept.zip", "text.log", SmallPieces()).ok);
  const std::string before = ReadFileBytes(dir_.Join("kept.zip"));
  // The writes of an addition: its header, one per piece (the last one
  // may be empty), the header again, then the directory and end.
  const size_t pieces = ReadFileBytes(dir_.Join("mixed.bin")).size() / 4096 + 1;
  // For mixed.bin, 600000 / 4096 + 1 = 147 pieces. The header is write 1, the pieces are writes 2
  // to 148, the header again is 149 and the directory 150, which is pieces + 3. A change in the
  // order or number of the writer's writes moves this number.
  const std::string directory_write = "write:" + std::to_string(pieces + 3) + ":.zip";
  // The system's words for the seam's failures differ between the platforms.
  const std::string full = FileErrorText(FaultFailure(FileOp::kWrite).error);
  const std::string io = FileErrorText(FaultFailure(FileOp::kRead).error);
  const std::string refused = FileErrorText(FaultFailure(FileOp::kDelete).error);
  struct Case {
    const char* what;
    const char* archive;
    std::string fault_plan;  // "" for a stop
    int stop_after;          // pieces before the stop
    std::string reason;      // "" for the system's own words
    // The default of -1 leaves every thread able to start, so only the last row names one.
    int unstartable_thread = -1;
  };
  // A row with a fault plan fails by that fault; one without gets the stop hook instead. The
  // thread row has no plan either, so its 1000 keeps the stop from coming before the thread's
  // failure.
  const Case cases[] = {
      {"fault at the header", "kept.zip", "write:1:.zip", 0, full},
      {"fault in the data", "kept.zip", "write:5:.zip", 0, full},
      {"fault at the directory", "kept.zip", directory_write, 0, full},
      {"the archive's end cannot be read", "kept.zip", "read:1:.zip", 0, io},
      {"the entry's local header cannot be read", "kept.zip", "read:3:.zip", 0, io},
      {"the file cannot be read", "kept.zip", "read:1:.bin", 0, io},
      {"the archive cut to its new end", "kept.zip", "truncate:1:.zip", 0, io},
      {"the archive's sync", "kept.zip", "sync:1:.zip", 0, full},
      {"the journal's write", "kept.zip", "write:2:.journal", 0, full},
      {"the journal's sync", "kept.zip", "sync:1:.journal", 0, full},
      {"the folder's sync after the journal", "kept.zip", "sync:2:.journal", 0, full},
      {"the journal's removal once the entry is whole", "kept.zip", "delete:1:.journal", 0,
       refused},
      {"stop before a write", "kept.zip", "", 0, kZipStopped},
      {"stop in the data", "kept.zip", "", 20, kZipStopped},
      {"new archive, fault", "new.zip", "write:4:.zip", 0, full},
      {"new archive, its sync", "new.zip", "sync:1:.zip", 0, full},
      {"new archive, stop", "new.zip", "", 20, kZipStopped},
      {"a thread that cannot start", "kept.zip", "", 1000, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFileFaults(c.fault_plan);
    int pieces = 0;
    ZipHooks hooks;
    if (c.fault_plan.empty()) {
      // Counts the calls, not the writes. With stop_after 20 the first twenty calls see 0 to 19
      // and go on, and the next one sees 20 and stops; with 0 the very first call stops.
      hooks.stop = [&pieces, &c] { return pieces++ >= c.stop_after; };
    }
    ZipOptions options = SmallPieces();
    options.unstartable_thread = c.unstartable_thread;
    const ZipResult result = Add(c.archive, "mixed.bin", options, hooks);
    // Cleared before the checks, so that none of them can meet a leftover fault.
    SetFileFaults("");
    EXPECT_FALSE(result.ok);
    if (c.unstartable_thread >= 0) {
      // The system's words follow in brackets and differ between platforms, so only the start is
      // compared.
      EXPECT_EQ(result.reason.rfind(std::string(kZipNoThread) + " (", 0), 0u) << result.reason;
    } else {
      EXPECT_EQ(result.reason, c.reason);
    }
    // The same four checks hold for every row, whichever archive it names. They also make sure
    // that the next row starts from the same state.
    EXPECT_EQ(ReadFileBytes(dir_.Join("kept.zip")), before);
    EXPECT_FALSE(PathExists(dir_.Join("new.zip")));
    EXPECT_FALSE(PathExists(dir_.Join("kept.zip.journal")));
    EXPECT_FALSE(PathExists(dir_.Join("new.zip.journal")));
  }
  // And the archive still takes the file.
  EXPECT_TRUE(Add("kept.zip", "mixed.bin", SmallPieces()).ok);
  EXPECT_GT(ReadFileBytes(dir_.Join("kept.zip")).size(), before.size());
}

// An archive that a failed addition cannot put back keeps its journal, the
// reason says both failures, and the replay at the next start puts it back
// (a made archive removed); a journal that is not whole only goes.
TEST_F(ZipWriter, WhatAFailedAdditionCannotPutBackTheJournalDoes) {
  WriteSampleFiles(dir_.path() + kSep);
  ASSERT_TRUE(Add("kept.zip", "text.log", SmallPieces()).ok);
  const std::string before = ReadFileBytes(dir_.Join("kept.zip"));
  const std::string full = FileErrorText(FaultFailure(FileOp::kWrite).error);
  const std::string refused = FileErrorText(FaultFailure(FileOp::kDelete).error);
  struct Case {
    const char* archive;
    const char* fault_plan;
    std::string reason;
  };
  // In the first row "1+" fails the first write and the later ones, so putting the archive back
  // fails with the same error. In the second row the new archive would be undone by deleting it,
  // and that deletion is what fails.
  const Case cases[] = {
      {"kept.zip", "write:1+:.zip", full + "; not put back: " + full},
      {"new.zip", "write:2:.zip,delete:1:new.zip", full + "; not put back: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    SetFileFaults(c.fault_plan);
    const ZipResult result = Add(c.archive, "mixed.bin", SmallPieces());
    SetFileFaults("");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(PathExists(dir_.Join(std::string(c.archive) + ".journal")));
    std::string reason;
    // The first replay restores the archive and uses up the journal, so the second finds nothing
    // to do.
    EXPECT_EQ(ReplayZipJournal(FolderOf(dir_), c.archive, reason), ZipReplay::kPutBack) << reason;
    EXPECT_EQ(ReplayZipJournal(FolderOf(dir_), c.archive, reason), ZipReplay::kNone);
    EXPECT_FALSE(PathExists(dir_.Join(std::string(c.archive) + ".journal")));
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("kept.zip")), before);
  EXPECT_FALSE(PathExists(dir_.Join("new.zip")));

  // Cut short in its first bytes: the archive was never touched.
  WriteFileBytes(dir_.Join("kept.zip.journal"), "VLZJ");
  std::string reason;
  // Reported like a missing journal, since nothing was put back, yet the remnant is deleted.
  EXPECT_EQ(ReplayZipJournal(FolderOf(dir_), "kept.zip", reason), ZipReplay::kNone);
  EXPECT_FALSE(PathExists(dir_.Join("kept.zip.journal")));
  EXPECT_EQ(ReadFileBytes(dir_.Join("kept.zip")), before);
}

TEST_F(ZipWriter, RefusesWhatItCannotAddTo) {
  const std::string folder = dir_.path() + kSep;
  WriteSampleFiles(folder);
  WriteFileBytes(dir_.Join("notes.zip"), "not an archive, only text\n");
  ASSERT_TRUE(Add("kept.zip", "text.log", ZipOptions()).ok);
  const std::string kept = ReadFileBytes(dir_.Join("kept.zip"));
  struct Case {
    const char* archive;
    const char* file;
    const char* reason;  // "" for the system's words
  };
  // One row each for a file that is missing, a target that is no archive and a name already taken.
  const Case cases[] = {
      {"kept.zip", "missing.bin", ""},
      {"notes.zip", "random.bin", "not a ZIP archive this program can continue (no end record)"},
      {"kept.zip", "text.log", "entry exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.file);
    const ZipResult result = Add(c.archive, c.file, ZipOptions());
    EXPECT_FALSE(result.ok);
    // The system's words for a missing file vary, so that row only has to give some reason.
    if (c.reason[0] != '\0') {
      EXPECT_EQ(result.reason, c.reason);
    }
    EXPECT_FALSE(result.reason.empty());
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("kept.zip")), kept);
  EXPECT_EQ(ReadFileBytes(dir_.Join("notes.zip")), "not an archive, only text\n");
}

// Little-endian fields of an archive's bytes, for the crafted archives.
uint32_t Field(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  // Goes from the highest byte down: 2C 01 with width 2 gives 0x01, then 0x0100 | 0x2C = 300.
  // Without the cast to uint8_t a byte above 0x7F could be sign-extended and overwrite the higher
  // bits.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
// The reverse of Field: 300 with width 2 is written as 2C 01. It overwrites in place, so the
// length and all offsets stay, and bits beyond the width are dropped.
void SetField(std::string& bytes, size_t at, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Archives that do not add up, each made from a good one of two entries:
// the addition refuses each with its reason and leaves it byte for byte.
TEST_F(ZipWriter, RefusesArchivesThatDoNotAddUp) {
  // The names are all seven characters long, so one can replace another in the bytes without
  // moving anything behind it.
  WriteFileBytes(dir_.Join("one.txt"), "first\n");
  WriteFileBytes(dir_.Join("two.txt"), "the second entry\n");
  WriteFileBytes(dir_.Join("new.txt"), "new\n");
  ZipOptions zip64;
  zip64.force_zip64 = true;
  for (const char* name : {"one.txt", "two.txt"}) {
    ASSERT_TRUE(Add("good.zip", name, ZipOptions()).ok);
    ASSERT_TRUE(Add("good64.zip", name, zip64).ok);
  }
  const std::string good = ReadFileBytes(dir_.Join("good.zip"));
  const std::string good64 = ReadFileBytes(dir_.Join("good64.zip"));
  const size_t end = good.rfind(std::string("PK\x05\x06", 4));
  // The end record holds the directory's offset at 16, its size at 12 and the entry counts at 8
  // and 10.
  const size_t directory = Field(good, end + 16, 4);
  // A directory record is 46 fixed bytes plus name, extra field and comment, whose lengths stand
  // at 28, 30 and 32. With a seven-character name and neither of the others, the next record
  // starts 53 bytes on.
  const size_t second = directory + 46 + Field(good, directory + 28, 2) +
                        Field(good, directory + 30, 2) + Field(good, directory + 32, 2);
  const size_t second_local = Field(good, second + 42, 4);
  struct Case {
    const char* what;
    std::function<std::string()> make;
    const char* why;
  };
  const Case cases[] = {
      {"count 0",
       [&] {
         std::string bytes = good;
         // Both counts change together, so they agree with each other and only the records found
         // contradict them.
         SetField(bytes, end + 8, 2, 0);
         SetField(bytes, end + 10, 2, 0);
         return bytes;
       },
       "2 directory records, the end record counts 0"},
      {"count too low: the second entry's name would pass",
       [&] {
         std::string bytes = good;
         SetField(bytes, end + 8, 2, 1);
         SetField(bytes, end + 10, 2, 1);
         return bytes;
       },
       "2 directory records, the end record counts 1"},
      {"a bogus offset, the size to match",
       [&] {
         std::string bytes = good;
         // Size plus 10 and offset minus 10 keep their sum, so the directory still seems to end at
         // the end record. Only the bytes at the new offset show that no record starts there.
         SetField(bytes, end + 12, 4, Field(good, end + 12, 4) + 10);
         SetField(bytes, end + 16, 4, static_cast<uint32_t>(directory - 10));
         return bytes;
       },
       "a directory record that is none"},
      {"a bogus offset alone",
       [&] {
         std::string bytes = good;
         SetField(bytes, end + 16, 4, 0);
         return bytes;
       },
       "the directory does not end at the end record"},
      {"an end record in the comment",
       [&] {
         // The comment is itself a consistent end record: no entries, size 0, and an offset of end
         // + 22, which is where it begins. The real record counts it as a 22-byte comment, so
         // either one could be taken for the end.
         std::string fake = good.substr(end, 22);
         SetField(fake, 8, 2, 0);
         SetField(fake, 10, 2, 0);
         SetField(fake, 12, 4, 0);
         SetField(fake, 16, 4, static_cast<uint32_t>(end + 22));
         std::string bytes = good;
         SetField(bytes, end + 20, 2, 22);
         return bytes + fake;
       },
       "an end record inside the comment"},
      {"a ZIP64 end that disagrees",
       [&] {
         std::string bytes = good64;
         const size_t end64 = bytes.rfind(std::string("PK\x06\x06", 4));
         // The two counts are eight bytes wide; writing the low four is enough for 3, as the upper
         // ones are already zero. The archive has two entries.
         SetField(bytes, end64 + 24, 4, 3);
         SetField(bytes, end64 + 32, 4, 3);
         return bytes;
       },
       "the ZIP64 end record disagrees with the end record"},
      {"overlapping entries: the first one's data over the second's header",
       [&] {
         std::string bytes = good;
         // Eight bytes more, set in the local header and in the directory alike, so the two agree
         // and only the overlap with the second header is left to find.
         const uint32_t longer = Field(good, 18, 4) + 8;
         SetField(bytes, 18, 4, longer);
         SetField(bytes, directory + 20, 4, longer);
         return bytes;
       },
       "overlapping entries"},
      {"a duplicate name",
       [&] {
         std::string bytes = good;
         // Renamed in the directory and in the local header, so that the duplicate is found and
         // not a difference between the two.
         bytes.replace(second + 46, 7, "one.txt");
         bytes.replace(second_local + 30, 7, "one.txt");
         return bytes;
       },
       "two entries of one name"},
      {"a local header of another name",
       [&] {
         std::string bytes = good;
         bytes.replace(second_local + 30, 7, "six.txt");
         return bytes;
       },
       "a local header of another name"},
      {"a local header of another CRC",
       [&] {
         std::string bytes = good;
         // Only the local header changes. A differing CRC-32 is reported with the same words as
         // differing sizes.
         SetField(bytes, second_local + 14, 4, 12345);
         return bytes;
       },
       "a local header of other sizes"},
      {"a local header beyond the directory",
       [&] {
         std::string bytes = good;
         // A local header has 30 fixed bytes, so one that starts 20 bytes before the directory
         // would run into it.
         SetField(bytes, second + 42, 4, static_cast<uint32_t>(directory - 20));
         return bytes;
       },
       "a local header beyond the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.make();
    WriteFileBytes(dir_.Join("crafted.zip"), bytes);
    const ZipResult result = Add("crafted.zip", "new.txt", ZipOptions());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason,
              std::string("not a ZIP archive this program can continue (") + c.why + ")");
    EXPECT_EQ(ReadFileBytes(dir_.Join("crafted.zip")), bytes);
    EXPECT_FALSE(PathExists(dir_.Join("crafted.zip.journal")));
  }
  // The good ones take the file.
  EXPECT_TRUE(Add("good.zip", "new.txt", ZipOptions()).ok);
  EXPECT_TRUE(Add("good64.zip", "new.txt", zip64).ok);
}

// An archive another writer begun with data before its first entry (a
// self-extractor) is refused, never rewritten.
TEST_F(ZipWriter, RefusesAnArchiveWithDataInFront) {
  const std::string folder = dir_.path() + kSep;
  WriteSampleFiles(folder);
  ASSERT_TRUE(Add("plain.zip", "text.log", ZipOptions()).ok);
  // The 27 bytes in front move the end record but not the offsets stored in it, so offset plus
  // size falls 27 short of where the record now stands.
  const std::string prefixed =
      "MZ stub of a self-extractor" + ReadFileBytes(dir_.Join("plain.zip"));
  WriteFileBytes(dir_.Join("sfx.zip"), prefixed);
  const ZipResult result = Add("sfx.zip", "random.bin", ZipOptions());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason,
            "not a ZIP archive this program can continue (the directory does not end at the "
            "end record)");
  EXPECT_EQ(ReadFileBytes(dir_.Join("sfx.zip")), prefixed);
}

// Two additions to one archive, as the run makes them: the second one
// runs while the first one's entry is still being written, and its entry
// follows. The first addition is held between two pieces of its entry
// until the second has come to its turn; a second addition that waited for
// the first before it began would leave both waiting until the deadline.
TEST_F(ZipWriter, TheNextAdditionRunsWhileTheEntryBeforeIsWritten) {
  const std::string folder = dir_.path() + kSep;
  WriteSampleFiles(folder);
  // Guards second_waits and first_done, the two flags the additions wait on; each change of them
  // is followed by a notify.
  std::mutex lock;
  std::condition_variable changed;
  bool second_waits = false, first_done = false;
  // One deadline for both waits, so a writer that makes the additions wait for each other fails
  // the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  ZipHooks first_hooks;
  bool wrote_a_piece = false, held = false, held_until_second_waited = false;
  first_hooks.progress = [&](uint64_t) { wrote_a_piece = true; };
  first_hooks.stop = [&] {
    // Once, between two pieces of its entry.
    if (!wrote_a_piece || held) return false;
    // Set before the wait, so later calls of the hook pass straight through.
    held = true;
    std::unique_lock<std::mutex> hold(lock);
    // With a predicate, wait_until returns the predicate's last value: false here means the
    // deadline passed before the second addition came to its turn.
    held_until_second_waited =
        changed.wait_until(hold, deadline, [&] { return second_waits; });
    return false;
  };
  ZipResult first;
  std::thread first_thread([&] {
    first = Add("both.zip", "text.log", SmallPieces(), first_hooks);
    std::lock_guard<std::mutex> hold(lock);
    // Set only once Add has returned, so the second addition's turn starts after the first entry
    // is complete.
    first_done = true;
    changed.notify_all();
  });

  ZipHooks second_hooks;
  bool first_was_in_progress = false;
  second_hooks.wait_turn = [&] {
    std::unique_lock<std::mutex> hold(lock);
    // Read before the first addition is released; true proves that the second got this far while
    // the first was still running.
    first_was_in_progress = !first_done;
    second_waits = true;
    changed.notify_all();
    // Waiting gives up the mutex, which the first addition needs to see second_waits and later to
    // set first_done. At the deadline the hook returns false.
    return changed.wait_until(hold, deadline, [&] { return first_done; });
  };
  const ZipResult second = Add("both.zip", "mixed.bin", SmallPieces(), second_hooks);
  // Joined before `first` is read, and before the ASSERT below, whose early return would destroy a
  // thread still joinable and end the program.
  first_thread.join();

  EXPECT_TRUE(first.ok) << first.reason;
  EXPECT_TRUE(second.ok) << second.reason;
  EXPECT_TRUE(held_until_second_waited);
  EXPECT_TRUE(first_was_in_progress);
  // The entries stand in the order of the additions.
  const std::string bytes = ReadFileBytes(dir_.Join("both.zip"));
  ASSERT_NE(bytes.find("mixed.bin"), std::string::npos);
  // The first match of each name lies in its local header, so the positions show the order of the
  // entries.
  EXPECT_LT(bytes.find("text.log"), bytes.find("mixed.bin"));
}

TEST(ZipThreads, OnePerCoreAtMostSixteen) {
  // The number of cores depends on the machine, so only the lower bound is checked. Zero and
  // negative values both ask for that automatic count, while a positive one is taken as given up
  // to 16.
  EXPECT_GE(ZipThreadCount(0), 1);
  EXPECT_EQ(ZipThreadCount(3), 3);
  EXPECT_EQ(ZipThreadCount(-2), ZipThreadCount(0));
  EXPECT_EQ(ZipThreadCount(99), 16);
}

}  // namespace
