// The console module: exact output bytes, clearing a redirected output, and
// line input. The calls run inside a small probe program so that their
// standard streams can be files; terminal cases are in crt_test-posix.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "test_support.h"

namespace {

const std::string kLineEnd = kSep == '\\' ? "\r\n" : "\n";

// The probe is built beside the stand-in.
std::string ProbePath() {
  const std::string stand_in = StandInPath();
  return stand_in.substr(0, stand_in.find_last_of(kSep) + 1) + ExeName("console_probe");
}

RunResult Probe(const std::vector<std::string>& args, const std::string& input = "") {
  return RunCaptured(ProbePath(), args, input);
}

TEST(ConsoleOutput, LinesEndWithThePlatformLineEnd) {
  const RunResult run = Probe({"line", "abc", "", " x y "});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "abc" + kLineEnd + kLineEnd + " x y " + kLineEnd);
}

TEST(ConsoleOutput, PromptHasNoLineEnd) {
  const RunResult run = Probe({"prompt", "Input  User="});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "Input  User=");
}

TEST(ConsoleControl, RedirectedOutputGetsNothingFromClearOrGotoXY) {
  const RunResult run = Probe({"clear"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "before" + kLineEnd + "after" + kLineEnd);
}

TEST(ConsoleStatusLine, RedirectedOutputGetsNothingOfIt) {
  const RunResult run = Probe({"status"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "before" + kLineEnd + "between" + kLineEnd + "after" + kLineEnd);
}

// A line that reached the last column would wrap on a console, and the
// erasing CR would then return to the wrong line.
TEST(ConsoleStatusLine, FitsBeforeTheLastColumnAndIsErasedOverItsWidth) {
  const std::string long_text(100, 'x');
  struct Case {
    std::string text;
    int columns;
    std::string fitted;
  };
  const std::vector<Case> cases = {
      {"abc", 80, "abc"},
      {long_text, 80, long_text.substr(0, 79)},
      {long_text.substr(0, 79), 80, long_text.substr(0, 79)},
      {"abcd", 4, "abc"},
      {"abc", 1, ""},
      {long_text, 0, long_text.substr(0, 79)},  // width unknown: 80
      {long_text, -1, long_text.substr(0, 79)},
      {"", 80, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitStatusLine(c.text, c.columns), c.fitted) << c.text << " " << c.columns;
  }
  EXPECT_EQ(StatusEraseBytes(0), "");
  EXPECT_EQ(StatusEraseBytes(1), "\r \r");
  EXPECT_EQ(StatusEraseBytes(79), "\r" + std::string(79, ' ') + "\r");
}

struct ReadCase {
  std::string input;
  int lines;
  std::string echoed;  // each line read, in brackets, "\n" standing for the line end
};

TEST(ConsoleInput, RedirectedInputReadsLinesWithoutTheirEnds) {
  const std::vector<ReadCase> cases = {
      {"", 1, "[]\n"},                            // input ended: empty answer
      {"abc\r\ndef\n", 3, "[abc]\n[def]\n[]\n"},  // CR LF and LF stripped
      {"last", 1, "[last]\n"},                    // no final line end
      {" a b \r\n", 1, "[ a b ]\n"},              // blanks are the caller's
      {"\r\n\nx\n", 3, "[]\n[]\n[x]\n"},          // empty lines
  };
  for (const ReadCase& c : cases) {
    std::string expected;
    for (char ch : c.echoed) expected += ch == '\n' ? kLineEnd : std::string(1, ch);
    // Input that is no console is read the same with and without echo.
    for (const char* echo : {"echo", "noecho"}) {
      const RunResult run = Probe({"read", echo, std::to_string(c.lines)}, c.input);
      EXPECT_EQ(run.exit_code, 0) << echo << " " << testing::PrintToString(c.input);
      EXPECT_EQ(run.output, expected) << echo << " " << testing::PrintToString(c.input);
    }
  }
}

}  // namespace
