// The Windows build's archives for the readers: written where the native
// test zip_samples_check reads them back with unzip -t and Python's zipfile
// (zip_check.py), since neither runs here.
#include <gtest/gtest.h>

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

}  // namespace
