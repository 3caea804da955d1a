// The status line of a running step: its text, and on a terminal a line
// that shows while a step runs and leaves the screen as it would be
// without it.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const uint64_t kKiB = 1024;
const uint64_t kMiB = kKiB * 1024;
const uint64_t kGiB = kMiB * 1024;

TEST(ProgressTextTest, SizesAndRatesInHumanUnits) {
  struct Case {
    uint64_t bytes;
    std::string size;
    std::string rate;
  };
  const std::vector<Case> cases = {
      {0, "0 B", "0 B/s"},
      {999, "999 B", "999 B/s"},
      {1000, "0.98 KB", "1.0 KB/s"},  // never four digits
      {1536, "1.50 KB", "1.5 KB/s"},
      {10 * kKiB - 1, "10.0 KB", "10 KB/s"},  // rounding adds a digit
      {85 * kMiB, "85.0 MB", "85 MB/s"},
      {124 * kMiB + 300 * kKiB, "124 MB", "124 MB/s"},
      {kGiB * 124 / 100, "1.24 GB", "1.2 GB/s"},
      {3 * 1024 * kGiB, "3.00 TB", "3.0 TB/s"},
      {5000 * 1024 * kGiB, "5000 TB", "5000 TB/s"},  // the largest unit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HumanBytes(c.bytes), c.size) << c.bytes;
    EXPECT_EQ(HumanRate(c.bytes), c.rate) << c.bytes;
  }
}

TEST(ProgressTextTest, ElapsedTimeAsMinutesAndSecondsThenHours) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "00:00"},      {14, "00:14"},       {61, "01:01"}, {3599, "59:59"},
      {3600, "1:00:00"}, {36005, "10:00:05"}, {-3, "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.first), c.second) << c.first;
}

TEST(ProgressTextTest, OneFileOrSeveralWithTheirLabels) {
  EXPECT_EQ(ProgressText({{"backup", kGiB * 124 / 100, 85 * kMiB}}, 14),
            "      ... 1.24 GB written, 85 MB/s, 00:14");
  EXPECT_EQ(ProgressText({{"archive", 12 * kMiB, 3 * kMiB}, {"restore", 980 * kMiB, 0}}, 75),
            "      ... archive 12.0 MB, 3.0 MB/s; restore 980 MB, 0 B/s, 01:15");
}

}  // namespace
