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

#ifndef _WIN32

// A task with the restore check and the archive, run in one folder with the
// stand-in tools, on a terminal or redirected.
class TerminalProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyExecutable(ProgramPath(), exe_);
    CopyExecutable(StandInPath(), gbak_);
    CopyExecutable(StandInPath(), zip_);
    ASSERT_TRUE(std::filesystem::create_directory(out_));
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                   "[COMMON]\r\nfullName_gbak_exe=" + gbak_ + "\r\nfullName_wzzip_exe=" + zip_ +
                       "\r\n[T]\r\nActive=1\r\nNameDB_full=localhost:/data/sales.gdb\r\n"
                       "NameDir_dest=" +
                       out_ +
                       "/\r\nUser=U\r\nPassword=P\r\nRestore=1\r\nZIP=1\r\nDelTmpFile=0\r\n");
  }
  void SetModes(const std::string& gbak, const std::string& zip) {
    WriteFileBytes(gbak_ + ".mode", gbak);
    WriteFileBytes(zip_ + ".mode", zip);
  }

  // What a terminal kColumns x kRows wide was sent during the run.
  std::string RunOnTerminal() {
    const std::string out = dir_.Join("terminal.txt");
    const std::string size =
        "stty cols " + std::to_string(kColumns) + " rows " + std::to_string(kRows);
    EXPECT_EQ(RunToFile("/usr/bin/script", {"-qec", size + "; exec " + exe_ + " T", "/dev/null"},
                        "", out),
              0);
    return ReadFileBytes(out);
  }
  std::string RunRedirected() {
    const std::string out = dir_.Join("redirected.txt");
    EXPECT_EQ(RunToFile(exe_, {"T"}, "", out), 0);
    return ReadFileBytes(out);
  }

  // The screen a terminal shows after `bytes`, by a terminal emulator
  // model: its rows without trailing blanks, then the cursor's cell; the
  // run's clock readings masked.
  static std::vector<std::string> Screen(const std::string& bytes) {
    static const char kRender[] =
        "import sys, pyte\n"
        "screen = pyte.Screen(int(sys.argv[1]), int(sys.argv[2]))\n"
        "pyte.ByteStream(screen).feed(sys.stdin.buffer.read())\n"
        "for row in screen.display: print(row.rstrip())\n"
        "print('cursor %d %d' % (screen.cursor.x, screen.cursor.y))\n";
    TempDir scratch;
    const std::string out = scratch.Join("screen.txt");
    EXPECT_EQ(
        RunToFile("/usr/bin/python3",
                  {"-c", kRender, std::to_string(kColumns), std::to_string(kRows)}, bytes, out),
        0)
        << ReadFileBytes(out);
    std::vector<std::string> rows;
    for (std::string row : Lines(ReadFileBytes(out))) {
      row = std::regex_replace(row, std::regex("(Start|Finish) date: .+"), "$1 date: *");
      rows.push_back(std::regex_replace(row, std::regex("[0-9]{14}"), "*"));
    }
    return rows;
  }

  // The bytes a terminal gets for `redirected`: its line feeds become
  // CR LF, as the terminal's output processing turns them.
  static std::string AsTerminalGetsIt(const std::string& redirected) {
    return std::regex_replace(redirected, std::regex("\n"), "\r\n");
  }

  static constexpr int kColumns = 200;
  static constexpr int kRows = 60;
  TempDir dir_;
  const std::string exe_ = dir_.Join("vorta_lemsk");
  const std::string gbak_ = dir_.Join("gbak");
  const std::string zip_ = dir_.Join("zip");
  const std::string out_ = dir_.Join("out");
};

TEST_F(TerminalProgressTest, ShowsWhileStepsRunAndLeavesTheScreenAsWithoutIt) {
  // The backup grows alone, then the archive and the restore side by side
  // until the archive ends, then the restore alone. The archiver works on
  // a copy beside the archive.
  SetModes("b:grow1500 c:grow3000", "zip:grow2000+aside");
  const std::string redirected = RunRedirected();
  const std::string shown = RunOnTerminal();

  EXPECT_EQ(redirected.find("      ..."), std::string::npos) << redirected;
  EXPECT_EQ(redirected.find('\r'), std::string::npos) << testing::PrintToString(redirected);
  const std::string rate = "[0-9.]+ (B|KB|MB)/s";
  const std::string size = "[0-9.]+ (KB|MB)";
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("\n      \\.\\.\\. " + size + " written, " + rate + ", 00:0[1-9]\r")))
      << shown;
  EXPECT_TRUE(
      std::regex_search(shown, std::regex("\n      \\.\\.\\. archive " + size + ", " + rate +
                                          "; restore " + size + ", " + rate + ", 00:0[1-9]\r")))
      << shown;
  EXPECT_EQ(Screen(shown), Screen(AsTerminalGetsIt(redirected)));

  // Nor does any of it reach the log.
  std::smatch base;
  ASSERT_TRUE(std::regex_search(shown, base, std::regex("   Save: .* -> ([^\r]*)")));
  const std::string log = ReadFileBytes(base[1].str() + ".log");
  EXPECT_NE(log.find("      file: "), std::string::npos) << log;
  EXPECT_EQ(log.find("      ..."), std::string::npos) << log;
}

#endif

}  // namespace
