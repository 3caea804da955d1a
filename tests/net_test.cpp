// The process runner, with copies of the stand-in tool as the started
// program: items reach the tool exactly, what counts as started, exit
// codes, output handed back line by line, standard input, two tools at once
// and that no tool is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "run_process_internal.h"
#include "str_util.h"
#include "test_support.h"

namespace {

std::string Join(const std::vector<std::string>& items, const std::string& glue) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) joined += (i > 0 ? glue : "") + items[i];
  return joined;
}

// A fresh folder with a copy of the stand-in in "tool dir", a folder whose
// name holds a blank, so that its calls and mode are this test's own.
class Runner : public testing::Test {
 protected:
  void SetUp() override {
    tool_dir_ = dir_.Join("tool dir");
    std::filesystem::create_directory(tool_dir_);
    tool_ = JoinPath(tool_dir_, ExeName("stand_in"));
    CopyExecutable(StandInPath(), tool_);
  }
  std::string Calls() const { return ReadFileBytes(tool_ + ".calls"); }
  void SetMode(const std::string& mode) { WriteFileBytes(tool_ + ".mode", mode + "\n"); }
  ToolCall Call(const std::vector<std::string>& args) const { return ToolCall{tool_, args, ""}; }
  // Runs the tool to its end and keeps its lines.
  ToolResult Run(const ToolCall& call) {
    lines_.clear();
    return RunAndWait(call, [this](const std::string& line) { lines_.push_back(line); });
  }

  TempDir dir_;
  std::string tool_dir_;
  std::string tool_;
  std::vector<std::string> lines_;
};

TEST_F(Runner, WhatCannotBeStartedStartsNothing) {
  const std::string missing = JoinPath(dir_.Join("no dir"), ExeName("stand_in"));
  std::vector<std::string> programs = {std::string(), missing, std::string("vl_no_such_tool")};
  // A batch file would be read by the command interpreter: never started.
  if (kSep == '\\') {
    const std::string batch = JoinPath(tool_dir_, "tool.Cmd");
    WriteFileBytes(batch, "@echo off\r\necho %* > \"" + dir_.Join("out") + "\"\r\n");
    programs.push_back(batch);
    programs.push_back(batch + ".");
  }
  for (const std::string& program : programs) {
    const ToolResult result = Run(ToolCall{program, {dir_.Join("out"), "a"}, ""});
    EXPECT_FALSE(result.started) << program;
  }
  EXPECT_FALSE(PathExists(dir_.Join("out")));
  EXPECT_TRUE(lines_.empty());
}

// Every item reaches the tool as one argument, exactly as given: no
// splitting at blanks, no shell, no lost quotes or backslashes.
TEST_F(Runner, ItemsReachTheToolExactly) {
  const std::string archive = dir_.Join("arc");
  const std::string marker = dir_.Join("X");
  const std::vector<std::string> args = {archive,
                                         "two words",
                                         "",
                                         "tab\there",
                                         "say \"hi\"",
                                         "\"",
                                         "back\\slash",
                                         "trailing\\",
                                         "trailing two\\\\",
                                         "quote after \\\"backslash",
                                         "C:\\Program Files\\x\\",
                                         "$(touch " + marker + ")",
                                         "a;touch " + marker,
                                         "`touch " + marker + "`",
                                         "|",
                                         "&&",
                                         ">" + marker,
                                         "%PATH%",
                                         "*",
                                         "'q'",
                                         "-pas",
                                         "caf\xc3\xa9 \xe9t\xe9",
                                         " lead and trail "};
  const ToolResult result = Run(Call(args));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(ToolSucceeded(result.end));
  EXPECT_EQ(Calls(), Join(args, "|") + "\n");
  EXPECT_EQ(ReadFileBytes(archive), "two words\n");
  EXPECT_FALSE(PathExists(marker));
}

TEST_F(Runner, ExitCodesAreReported) {
  std::vector<std::pair<std::string, uint32_t>> cases = {
      {"write", 0}, {"fail", 3}, {"fail1", 1}, {"fail255", 255}};
  // A crash's status code: a POSIX exit status has eight bits.
  if (kSep == '\\') cases.push_back({"fail3221225477", 0xC0000005u});
  for (const auto& [mode, code] : cases) {
    SetMode(mode);
    const ToolResult result = Run(Call({dir_.Join("arc"), "f"}));
    EXPECT_TRUE(result.started) << mode;
    EXPECT_EQ(result.end.kind, ToolEndKind::kExited) << mode;
    EXPECT_EQ(result.end.code, code) << mode;
    EXPECT_EQ(ToolSucceeded(result.end), code == 0) << mode;
  }
}

// The changes of a call's environment are applied in order over the
// program's own: set replaces every item of the name, remove leaves none;
// names compare by case on POSIX only, and Windows' "=C:=C:\dir" items
// are names of their own.
TEST(ToolEnvironment, AppliesTheChangesInOrder) {
  const std::vector<std::string> current = {"=C:=C:\\dir", "PATH=/bin", "isc_password=lower",
                                            "ISC_PASSWORD=old", "HOME=/root"};
  const std::vector<EnvironmentChange> set = {{"ISC_PASSWORD", "new pw=1"}};
  EXPECT_EQ(ToolEnvironment(current, set, false),
            (std::vector<std::string>{"=C:=C:\\dir", "PATH=/bin", "isc_password=lower",
                                      "HOME=/root", "ISC_PASSWORD=new pw=1"}));
  EXPECT_EQ(ToolEnvironment(current, set, true),
            (std::vector<std::string>{"=C:=C:\\dir", "PATH=/bin", "HOME=/root",
                                      "ISC_PASSWORD=new pw=1"}));
  const std::vector<EnvironmentChange> removed = {{"ISC_PASSWORD", "", true}};
  EXPECT_EQ(ToolEnvironment(current, removed, true),
            (std::vector<std::string>{"=C:=C:\\dir", "PATH=/bin", "HOME=/root"}));
  EXPECT_EQ(ToolEnvironment(current, {{"X", "1"}, {"X", "", true}, {"=C:", "", true}}, false),
            (std::vector<std::string>{"PATH=/bin", "isc_password=lower", "ISC_PASSWORD=old",
                                      "HOME=/root"}));
  EXPECT_EQ(ToolEnvironment(current, {}, false), current);
}

// What a call sets reaches the tool, and what it removes does not, over
// this process's own environment.
TEST_F(Runner, TheToolGetsTheCallsEnvironment) {
  const ScopedEnv inherited("ISC_PASSWORD", "inherited");
  for (const auto& change : {EnvironmentChange{"ISC_PASSWORD", "s3 cret"},
                             EnvironmentChange{"ISC_PASSWORD", "", true}}) {
    ToolCall call = Call({"-b", "db", dir_.Join("b.gbk")});
    call.environment = {change};
    EXPECT_TRUE(Run(call).started);
  }
  EXPECT_TRUE(Run(Call({"-b", "db", dir_.Join("b.gbk")})).started);
  EXPECT_EQ(Lines(ReadFileBytes(tool_ + ".env")),
            (std::vector<std::string>{"ISC_PASSWORD=s3 cret", "no ISC_PASSWORD",
                                      "ISC_PASSWORD=inherited"}));
}

TEST(IsBatchFile, ByTheNameOnWindowsOnly) {
  const bool windows = kSep == '\\';
  for (const char* name : {"C:\\t\\gbak.bat", "gbak.CMD", "x.Bat"}) {
    EXPECT_EQ(IsBatchFile(name), windows) << name;
  }
  for (const char* name : {"gbak.exe", "gbak", "gbak.cmd.exe", "bat", ".cm", "C:\\bat\\gbak"}) {
    EXPECT_FALSE(IsBatchFile(name)) << name;
  }
}

TEST(ToolEndText, SaysWhatIsKnown) {
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kExited, 0}), "exit code 0");
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kExited, 0x7FFFFFFFu}), "exit code 2147483647");
  // Windows status codes, as the system shows them.
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kExited, 0x80000000u}), "exit code 0x80000000");
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kExited, 0xC0000005u}), "exit code 0xC0000005");
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kExited, 4294967295u}), "exit code 0xFFFFFFFF");
  EXPECT_EQ(ToolEndText(ToolEnd{ToolEndKind::kSignaled, 15}), "exit code 143");
  EXPECT_EQ(ToolEndText(ToolEnd()), "unknown");
  EXPECT_FALSE(ToolSucceeded(ToolEnd()));
  EXPECT_FALSE(ToolSucceeded(ToolEnd{ToolEndKind::kSignaled, 0}));
}

// Lines are split at their line ends only: a line of exactly the longest
// piece is one line, a longer one comes in pieces, and nothing is lost.
TEST(ToolLines, ALineOfAnyLengthComesOutWhole) {
  const size_t piece = 1 << 20;
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<size_t> lengths;
  };
  const std::vector<Case> cases = {
      {"exactly a piece", std::string(piece, 'x') + "\n", {piece}},
      {"exactly a piece, CR LF", std::string(piece, 'x') + "\r\n", {piece}},
      {"a piece and one", std::string(piece + 1, 'x') + "\n", {piece, 1}},
      {"two pieces", std::string(2 * piece, 'x') + "\n", {piece, piece}},
      {"short lines", "a\r\nbb\n\nc", {1, 2, 0, 1}},
  };
  for (const Case& c : cases) {
    // Fed in small and in large parts, as a pipe hands them over.
    for (const size_t part : {size_t{4096}, size_t{65536}, c.bytes.size()}) {
      ToolRun run;
      std::vector<size_t> lengths;
      const ToolLineSink sink = [&lengths](size_t, const std::string& line) {
        lengths.push_back(line.size());
      };
      for (size_t at = 0; at < c.bytes.size(); at += part) {
        HandOutOutput(run, 0, c.bytes.data() + at, std::min(part, c.bytes.size() - at), sink);
      }
      HandOutRest(run, 0, sink);
      EXPECT_EQ(lengths, c.lengths) << c.name << ", parts of " << part;
    }
  }
}

TEST_F(Runner, OutputComesBackLineByLineFromBothStreams) {
  SetMode("noisy");
  const std::string archive = dir_.Join("arc");
  Run(Call({archive, "f g"}));
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"stand-in: " + archive + " f g",
                                      "stand-in: to standard error", "stand-in: last line"}));
}

TEST_F(Runner, TheToolsStandardInputIsEmpty) {
  SetMode("ask");  // would wait for an answer on a console
  const ToolResult result = Run(Call({dir_.Join("arc"), "f"}));
  EXPECT_TRUE(ToolSucceeded(result.end));
  EXPECT_EQ(ReadFileBytes(dir_.Join("arc")), "f\n");
}

TEST_F(Runner, StartsInTheFolderItIsGiven) {
  SetMode("cwd");
  const std::string work = dir_.Join("work dir");
  std::filesystem::create_directory(work);
  Run(ToolCall{tool_, {"arc", "f"}, work});
  EXPECT_EQ(ReadFileBytes(JoinPath(work, "arc")), "f\n");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(std::filesystem::equivalent(lines_[1], work)) << lines_[1];
}

TEST_F(Runner, ReturnsOnlyAfterTheToolHasEnded) {
  SetMode("slow");  // sleeps a second before it writes
  EXPECT_TRUE(Run(Call({dir_.Join("arc"), "f"})).started);
  EXPECT_EQ(ReadFileBytes(dir_.Join("arc")), "f\n");
}

// Two stand-ins started at once, each writing its own archive.
class TwoTools : public Runner {
 protected:
  void StartBoth(const std::string& mode) {
    SetMode(mode);
    ASSERT_TRUE(StartTool(Call({dir_.Join("one"), "a"}), first_));
    ASSERT_TRUE(StartTool(Call({dir_.Join("two"), "b"}), second_));
  }
  void ExpectBothEndedAndWrote() {
    EXPECT_FALSE(first_.running);
    EXPECT_FALSE(second_.running);
    EXPECT_EQ(ReadFileBytes(dir_.Join("one")), "a\n");
    EXPECT_EQ(ReadFileBytes(dir_.Join("two")), "b\n");
  }
  ToolRun first_;
  ToolRun second_;
};

// The caller gets control back while both run, and every line comes with
// the tool that wrote it.
TEST_F(TwoTools, RunAtOnce) {
  StartBoth("sleep500");
  std::vector<std::string> seen;
  const ToolLineSink sink = [&seen](size_t tool, const std::string& line) {
    seen.push_back(std::to_string(tool) + " " + line);
  };
  EXPECT_FALSE(PumpTools({&first_, &second_}, 0, sink));  // both still running
  while (!PumpTools({&first_, &second_}, 100, sink)) {
  }
  ExpectBothEndedAndWrote();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 stand-in: " + dir_.Join("one") + " a",
                                            "1 stand-in: " + dir_.Join("two") + " b"}));
}

// A tool whose owner is dropped, or stopped, while it runs is ended and
// waited for: it never writes what it would have written later.
TEST_F(Runner, AToolStoppedOrDroppedWhileRunningIsEnded) {
  SetMode("sleep1000");
  ToolRun stopped;
  ASSERT_TRUE(StartTool(Call({dir_.Join("one"), "a"}), stopped));
  {
    ToolRun dropped;
    ASSERT_TRUE(StartTool(Call({dir_.Join("two"), "b"}), dropped));
  }
  StopTool(stopped);
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(ToolSucceeded(stopped.end));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(PathExists(dir_.Join("one")));
  EXPECT_FALSE(PathExists(dir_.Join("two")));
}

// A tool that leaves a child writing to the shared output has ended all
// the same: the wait returns once the tool's process has, and the child
// finds the pipe closed (or, on Windows, ends with the tool's job).
TEST_F(Runner, AChildOfTheToolCannotHoldTheWait) {
  SetMode("child30000");
  const std::string archive = dir_.Join("arc");
  const ToolResult result = Run(Call({archive, "f"}));
  EXPECT_TRUE(ToolSucceeded(result.end));
  EXPECT_EQ(ReadFileBytes(archive), "f\n");
  // Written when the child ends; only a wait that outlasted it could see
  // "time over".
  for (int i = 0; i < 200 && !PathExists(archive + ".child"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ReadFileBytes(archive + ".child"), "time over\n");
}

TEST(WindowsCommandLine, QuotesByTheCRuntimeRules) {
  struct Case {
    std::string item;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"C:\\dir\\file.gbk", "C:\\dir\\file.gbk"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
      {"x y\\\\", "\"x y\\\\\\\\\""},
      {"back\\slash", "back\\slash"},
      {"trailing\\", "trailing\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.item), c.quoted) << c.item;
  // The program's own split gives every item back as it was quoted.
  std::vector<std::string> items = {"C:\\Program Files\\gbak.exe"};
  for (const Case& c : cases) items.push_back(c.item);
  EXPECT_EQ(SplitCommandLine(WindowsCommandLine(items[0], {items.begin() + 1, items.end()}),
                             ActiveLeadBytes()),
            items);
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\gbak.exe", {"-b", "D:\\a b\\x.gdb", ""}),
            "\"C:\\Program Files\\gbak.exe\" -b \"D:\\a b\\x.gdb\" \"\"");
}

// The stand-in's own contract, which the program's black-box tests rely on.
struct StandInCase {
  std::string mode;
  std::vector<std::string> args;  // "@" stands for the test folder
  std::string output;             // file the tool should leave, relative
  bool written;
  std::string content;
};

TEST_F(Runner, StandInWritesWhatItsModeSays) {
  const std::vector<StandInCase> cases = {
      {"write",
       {"-b", "db.gdb", "@b.gbk", "-user", "U", "-pas", "P"},
       "b.gbk",
       true,
       "stand-in output\n"},
      {"write", {"-c", "@backup", "@r.gdb", "-user", "U"}, "r.gdb", true, "backup bytes\r\n"},
      {"write", {"-c", "@nothing", "@r2.gdb"}, "r2.gdb", true, "stand-in output\n"},
      {"empty", {"-b", "db.gdb", "@e.gbk"}, "e.gbk", true, ""},
      {"none", {"-b", "db.gdb", "@n.gbk"}, "n.gbk", false, ""},
      {"empty", {"@e.zip", "f"}, "e.zip", true, ""},
      {"none", {"@n.zip", "f"}, "n.zip", false, ""},
      {"unknown", {"@u.zip", "f"}, "u.zip", true, "f\n"},
  };
  WriteFileBytes(dir_.Join("backup"), "backup bytes\r\n");
  for (const StandInCase& c : cases) {
    SetMode(c.mode);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg[0] == '@' ? dir_.Join(arg.substr(1)) : arg);
    }
    EXPECT_TRUE(Run(Call(args)).started);
    const std::string output = dir_.Join(c.output);
    EXPECT_EQ(PathExists(output), c.written) << c.mode << " " << c.output;
    EXPECT_EQ(ReadFileBytes(output), c.content) << c.mode << " " << c.output;
  }
  // An archive grows by one line per call, and every call is recorded.
  SetMode("write");
  Run(Call({dir_.Join("a.zip"), "one"}));
  Run(Call({dir_.Join("a.zip"), "two"}));
  EXPECT_EQ(ReadFileBytes(dir_.Join("a.zip")), "one\ntwo\n");
  EXPECT_EQ(Lines(Calls()).size(), cases.size() + 2);
}

}  // namespace
