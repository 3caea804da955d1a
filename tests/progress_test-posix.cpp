// The status line on a pseudo-terminal: it shows while the steps run, and
// the screen ends up as the redirected run's. POSIX-only: it needs script(1)
// and a terminal emulator model.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "progress.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

// A task with the restore check and the archive, run in one folder with the
// stand-in tools, on a terminal or redirected.
class TerminalProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { box_.SetRunnableTask(1, 0, 1); }
  void SetModes(const std::string& gbak, const std::string& zip) {
    box_.SetMode(box_.gbak, gbak);
    box_.SetMode(box_.zip, zip);
  }

  // Each run counts its own archiver calls (the stand-in's "zip1").
  void ForgetArchiverCalls() { std::filesystem::remove(box_.zip + ".calls"); }

  // What a terminal kColumns x kRows wide was sent during the run.
  std::string RunOnTerminal() {
    ForgetArchiverCalls();
    const std::string out = dir_.Join("terminal.txt");
    const std::string size =
        "stty cols " + std::to_string(kColumns) + " rows " + std::to_string(kRows);
    EXPECT_EQ(RunToFile("/usr/bin/script", {"-qec", size + "; exec " + exe_ + " T", "/dev/null"},
                        "", out),
              0);
    return ReadFileBytes(out);
  }
  std::string RunRedirected() {
    ForgetArchiverCalls();
    const std::string out = dir_.Join("redirected.txt");
    EXPECT_EQ(RunToFile(exe_, {"T"}, "", out), 0);
    return ReadFileBytes(out);
  }

  // The screen a terminal shows after `bytes`, by a terminal emulator
  // model: its rows without trailing blanks, then the cursor's cell; the
  // run's clock readings masked.
  static std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> rows;
    for (std::string row : TerminalScreen(bytes, kColumns, kRows)) {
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
  Sandbox box_;
  const TempDir& dir_ = box_.dir;
  const std::string& exe_ = box_.exe;
};

TEST_F(TerminalProgressTest, ShowsWhileStepsRunAndLeavesTheScreenAsWithoutIt) {
  // The backup grows alone, then the archive and the restore side by side
  // until the archive ends, then the restore alone. The archiver works on
  // a copy beside the archive. The archiving of the restored database and
  // of the log add nothing to see, so they are quick.
  SetModes("b:grow1500 c:grow3000", "zip1:grow2000+aside");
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

}  // namespace
