// The ZIP writer's archives as Info-ZIP's unzip and zipinfo, Python's
// zipfile, 7z and bsdtar read them (zip_check.py), with either deflate
// engine, and archives that it and Info-ZIP's zip continue.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "deflate_engine.h"
#include "zip_test.h"

namespace {

const char* const kCheck = VL_ZIP_CHECK;  // zip_check.py
const char* const kNames = VL_ZIP_NAMES;  // zip_names.py

RunResult Shell(const std::string& command, const TempDir& scratch,
                std::chrono::seconds limit = kRunTimeLimit) {
  const std::string out = scratch.Join("shell.out");
  RunResult result;
  RunOptions options;
  options.time_limit = limit;
  result.exit_code = RunToFile("/bin/sh", {"-c", command}, "", out, options);
  result.output = ReadFileBytes(out);
  return result;
}

// unzip -t, Python's zipfile, 7z and bsdtar over each of `archives` in
// `dir`, whose entries must be the files of `dir` of their names, in the
// order `names`, within `limit`.
void ExpectReadBack(const TempDir& dir, const std::vector<std::string>& archives,
                    const std::vector<std::string>& names, const char* mode = "",
                    std::chrono::seconds limit = kRunTimeLimit) {
  std::string list;
  for (const std::string& archive : archives) list += " '" + archive + "'";
  list += " --";
  for (const std::string& name : names) list += " '" + name + "'";
  const RunResult check =
      Shell("cd '" + dir.path() + "' && python3 '" + kCheck + "' " + mode + list + " 2>&1", dir,
            limit);
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

void ExpectReadBack(const TempDir& dir, const std::string& archive,
                    const std::vector<std::string>& names, const char* mode = "") {
  ExpectReadBack(dir, std::vector<std::string>{archive}, names, mode);
}

class ZipReaders : public ::testing::Test {
 protected:
  ZipResult Add(const std::string& archive, const std::string& file,
                const ZipOptions& options = ZipOptions()) {
    return AddFileToZip(FolderOf(dir_), archive, file, file, options, ZipHooks());
  }
  std::string Zipinfo(const std::string& archive, const std::string& entry) {
    // The entry's line: mode, version, system, size, kind, method, time.
    const RunResult run =
        Shell("cd '" + dir_.path() + "' && zipinfo '" + archive + "' '" + entry + "'", dir_);
    return run.output;
  }
  TempDir dir_;
};

TEST_F(ZipReaders, ReadEverySampleArchive) {
  const std::vector<std::string> files = WriteSampleFiles(dir_.path() + "/");
  std::vector<std::string> archives;
  for (const SampleCase& sample : SampleCases()) {
    ASSERT_EQ(WriteSampleArchive(dir_.path() + "/", sample, files), "") << sample.archive;
    archives.push_back(sample.archive);
  }
  ExpectReadBack(dir_, archives, files);
  // The forced records are there: the ZIP64 end of the directory and the
  // entries' ZIP64 fields.
  const std::string zip64 = ReadFileBytes(dir_.Join("zip64.zip"));
  EXPECT_NE(zip64.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(zip64.find(std::string("PK\x06\x07", 4)), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.Join("level6.zip")).find(std::string("PK\x06\x06", 4)),
            std::string::npos);
}

// Every level on both engines: ISA-L at levels 1..3 where the build has it
// (its own stream, not zlib's), zlib above and with ArchiveEngine=zlib;
// pieces of 64 KiB on two threads, so that each file crosses several.
TEST_F(ZipReaders, EveryLevelOnBothEnginesReadsBack) {
  const std::vector<std::string> files = {"text.log", "mixed.bin"};
  WriteSampleFiles(dir_.path() + "/");
  std::vector<std::string> archives;
  for (int level = 1; level <= 9; ++level) {
    std::string entries[2];
    for (ZipEngine engine : {ZipEngine::kByLevel, ZipEngine::kZlib}) {
      const bool zlib = engine == ZipEngine::kZlib;
      const std::string archive = (zlib ? "zlib" : "bylevel") + std::to_string(level) + ".zip";
      ZipOptions options;
      options.level = level;
      options.engine = engine;
      options.threads = 2;
      options.chunk_size = 65536;
      for (const std::string& file : files) {
        const ZipResult result = Add(archive, file, options);
        ASSERT_TRUE(result.ok) << archive << " " << result.reason;
      }
      archives.push_back(archive);
      entries[zlib ? 1 : 0] = ReadFileBytes(dir_.Join(archive));
    }
    const bool isal = level <= 3 && IsalEngine() != nullptr;
    EXPECT_EQ(entries[0] != entries[1], isal) << "level " << level;
  }
  ExpectReadBack(dir_, archives, files);
}

// Files at the pieces' borders (default 1 MiB pieces) and the smallest
// ones, each engine continuing an archive that the other one began: the
// entries of ISA-L and zlib alternate in both orders.
TEST_F(ZipReaders, PieceBordersAndArchivesOfBothEngines) {
  const size_t mib = size_t{1} << 20;
  std::string text;
  for (int i = 0; text.size() < 2 * mib + 1; ++i) {
    text += "row " + std::to_string(i * 7919 % 100003) + (i % 7 == 0 ? "\x01\x7f " : " ");
  }
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"empty", 0},           {"one", 1},          {"below.bin", mib - 1}, {"exact.bin", mib},
      {"above.bin", mib + 1}, {"two.bin", 2 * mib}};
  std::vector<std::string> names;
  for (const auto& file : sizes) {
    WriteFileBytes(dir_.Join(file.first), text.substr(0, file.second));
    names.push_back(file.first);
  }
  for (int begun_by_zlib = 0; begun_by_zlib < 2; ++begun_by_zlib) {
    const std::string archive = begun_by_zlib ? "zlib-first.zip" : "isal-first.zip";
    for (size_t i = 0; i < names.size(); ++i) {
      ZipOptions options;
      options.level = 1;
      options.threads = 2;
      options.engine =
          (i % 2 == 0) == (begun_by_zlib == 1) ? ZipEngine::kZlib : ZipEngine::kByLevel;
      const ZipResult result = Add(archive, names[i], options);
      ASSERT_TRUE(result.ok) << archive << " " << names[i] << ": " << result.reason;
    }
  }
  ExpectReadBack(dir_, std::vector<std::string>{"zlib-first.zip", "isal-first.zip"}, names);
}

// zipinfo shows an entry of the writer as it shows Info-ZIP's zip -6 (-1,
// -9) entry of the same file: mode, version and system, size, text or
// binary, the deflate kind, date and time.
TEST_F(ZipReaders, ListsEntriesAsInfoZipsOwn) {
  const std::vector<std::string> files = WriteSampleFiles(dir_.path() + "/");
  Shell(
      "cd '" + dir_.path() + "' && chmod 640 mixed.bin && touch -d '2021-03-04 05:06:07' text.log",
      dir_);
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const std::string ours = "ours" + std::to_string(level) + ".zip";
    const std::string theirs = "theirs" + std::to_string(level) + ".zip";
    ZipOptions options;
    options.level = level;
    for (const std::string& file : files) ASSERT_TRUE(Add(ours, file, options).ok);
    Shell("cd '" + dir_.path() + "' && zip -q -" + std::to_string(level) + " " + theirs +
              " empty text.log mixed.bin random.bin",
          dir_);
    for (const std::string& file : {std::string("text.log"), std::string("mixed.bin")}) {
      std::string mine = Zipinfo(ours, file), zips = Zipinfo(theirs, file);
      EXPECT_EQ(mine, zips);
    }
  }
}

// Info-ZIP's archive continued by the writer, and the writer's by
// Info-ZIP's zip: every entry reads back, in the order of the additions.
TEST_F(ZipReaders, ContinuesInfoZipsArchivesAndTheOtherWayRound) {
  WriteSampleFiles(dir_.path() + "/");
  ASSERT_EQ(Shell("cd '" + dir_.path() + "' && zip -q begun.zip text.log", dir_).exit_code, 0);
  ASSERT_TRUE(Add("begun.zip", "mixed.bin").ok);
  ASSERT_TRUE(Add("begun.zip", "empty").ok);
  ExpectReadBack(dir_, "begun.zip", {"text.log", "mixed.bin", "empty"});

  ASSERT_TRUE(Add("ours.zip", "mixed.bin").ok);
  ZipOptions zip64;
  zip64.force_zip64 = true;
  ASSERT_TRUE(Add("ours.zip", "random.bin", zip64).ok);
  ASSERT_EQ(Shell("cd '" + dir_.path() + "' && zip -q ours.zip text.log", dir_).exit_code, 0);
  ExpectReadBack(dir_, "ours.zip", {"mixed.bin", "random.bin", "text.log"});
}

// Info-ZIP's archives, plain and streamed (sizes after the data), read
// back whole by the program's own reader.
TEST_F(ZipReaders, TheOwnReaderReadsInfoZipsArchives) {
  const std::string folder = dir_.path() + "/";
  WriteSampleFiles(folder);
  ASSERT_EQ(Shell("cd '" + dir_.path() + "' && zip -q plain.zip text.log mixed.bin empty && "
                  "cat random.bin | zip -q streamed.zip -",
                  dir_)
                .exit_code,
            0);
  EXPECT_TRUE(ReadWithOwnReader(folder, "plain.zip") ==
              "text.log=" + ReadFileBytes(folder + "text.log") +
                  "\nmixed.bin=" + ReadFileBytes(folder + "mixed.bin") + "\nempty=\n");
  EXPECT_TRUE(ReadWithOwnReader(folder, "streamed.zip") ==
              "-=" + ReadFileBytes(folder + "random.bin") + "\n");
}

// Names beyond ASCII: one in UTF-8 and one in Latin-1 bytes, as another
// system left it. Each is stored in UTF-8 and marked so; Python's zipfile,
// zipinfo, 7z and bsdtar all show the name the file system shows.
TEST_F(ZipReaders, NamesBeyondAsciiReadTheSameEverywhere) {
  WriteFileBytes(dir_.Join("B\xc3\xbcro-\xe8\xa1\xa8.txt"), "utf-8\n");
  WriteFileBytes(dir_.Join("Gr\xfc\xdf" "e.txt"), "latin-1\n");
  ASSERT_TRUE(Add("names.zip", "B\xc3\xbcro-\xe8\xa1\xa8.txt").ok);
  ASSERT_TRUE(Add("names.zip", "Gr\xfc\xdf" "e.txt").ok);
  const RunResult check =
      Shell("cd '" + dir_.path() + "' && python3 '" + kNames +
                "' names.zip 'B\xc3\xbcro-\xe8\xa1\xa8.txt' 'Gr\xc3\xbc\xc3\x9f" "e.txt' 2>&1",
            dir_);
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

// A file beyond 4 GiB (sparse, so it costs no disk) needs the ZIP64
// sizes in its local header and in the directory.
TEST(ZipLarge, ASparseFileBeyondFourGiB) {
  TempDir dir;
  ASSERT_EQ(
      Shell("cd '" + dir.path() + "' && truncate -s 4600M big.bin && printf tail >> big.bin", dir)
          .exit_code,
      0);
  ZipOptions options;
  options.level = 1;
  const ZipResult result =
      AddFileToZip(FolderOf(dir), "big.zip", "big.bin", "big.bin", options, ZipHooks());
  ASSERT_TRUE(result.ok) << result.reason;
  // unzip -t reads the data back; the other readers only the sizes and
  // names, since a second reading of 4.6 GB would take minutes more. Its
  // bound is one for gigabytes on a busy machine.
  ExpectReadBack(dir, std::vector<std::string>{"big.zip"}, {"big.bin"}, "--sizes",
                 std::chrono::seconds(600));
}

}  // namespace
