// The ZIP writer's archives as Info-ZIP's unzip and zipinfo and Python's
// zipfile read them, and archives that it and Info-ZIP's zip continue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_test.h"

namespace {

const char* const kCheck = VL_ZIP_CHECK;  // zip_check.py
const char* const kNames = VL_ZIP_NAMES;  // zip_names.py

RunResult Shell(const std::string& command, const TempDir& scratch) {
  const std::string out = scratch.Join("shell.out");
  RunResult result;
  result.exit_code = RunToFile("/bin/sh", {"-c", command}, "", out);
  result.output = ReadFileBytes(out);
  return result;
}

// unzip -t and Python's zipfile over `archive` in `dir`, whose entries
// must be the files of `dir` of their names, in the order `names`.
void ExpectReadBack(const TempDir& dir, const std::string& archive,
                    const std::vector<std::string>& names, const char* mode = "") {
  std::string list;
  for (const std::string& name : names) list += " '" + name + "'";
  const RunResult check = Shell("cd '" + dir.path() + "' && python3 '" + kCheck + "' " + mode +
                                    " '" + archive + "'" + list + " 2>&1",
                                dir);
  EXPECT_EQ(check.exit_code, 0) << archive << "\n" << check.output;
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
  for (const SampleCase& sample : SampleCases()) {
    ASSERT_EQ(WriteSampleArchive(dir_.path() + "/", sample, files), "") << sample.archive;
    ExpectReadBack(dir_, sample.archive, files);
  }
  // The forced records are there: the ZIP64 end of the directory and the
  // entries' ZIP64 fields.
  const std::string zip64 = ReadFileBytes(dir_.Join("zip64.zip"));
  EXPECT_NE(zip64.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(zip64.find(std::string("PK\x06\x07", 4)), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.Join("level6.zip")).find(std::string("PK\x06\x06", 4)),
            std::string::npos);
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
  // unzip -t reads the data back; zipfile only the sizes, since a second
  // reading of 4.6 GB would not fit the time limit of a slow machine.
  ExpectReadBack(dir, "big.zip", {"big.bin"}, "--sizes");
}

}  // namespace
