// The Windows build's archives for the readers: written where the native
// test zip_samples_check reads them back with unzip -t and Python's zipfile
// (zip_check.py), since neither runs here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "zip_test.h"

namespace {

TEST(ZipSamples, WrittenForTheNativeReaders) {
  const std::string folder = FromBuildPath(VL_ZIP_SAMPLES) + kSep;
  const std::vector<std::string> files = WriteSampleFiles(folder);
  for (const SampleCase& sample : SampleCases()) {
    RemoveFile(folder + sample.archive);
    EXPECT_EQ(WriteSampleArchive(folder, sample, files), "") << sample.archive;
  }
}

// A name beyond ASCII in the ANSI code page, for zip_names_check (and
// zip_names_check_cp932, run under code page 932): "Büro.txt" in 1252,
// "表.txt" in 932, whose second byte is a backslash.
TEST(ZipSamples, ANameBeyondAsciiForTheNativeReaders) {
  const std::string folder = FromBuildPath(VL_ZIP_SAMPLES) + kSep;
  const bool japanese = GetACP() == 932;
  const std::string name = japanese ? "\x95\x5c.txt" : "B\xfcro.txt";
  const std::string archive = japanese ? "names932.zip" : "names1252.zip";
  WriteFileBytes(folder + name, "beyond ASCII\n");
  RemoveFile(folder + archive);
  const ZipResult result =
      AddFileToZip(FolderAt(folder), archive, name, name, ZipOptions(), ZipHooks());
  EXPECT_TRUE(result.ok) << result.reason;
}

}  // namespace
