// The process runner, with copies of the stand-in tool as the started
// program: what a command line becomes, what counts as started, and that
// the call returns only after the tool has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"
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
  std::string Quoted() const { return "\"" + tool_ + "\""; }
  std::string Calls() const { return ReadFileBytes(tool_ + ".calls"); }
  void SetMode(const std::string& mode) { WriteFileBytes(tool_ + ".mode", mode + "\n"); }

  TempDir dir_;
  std::string tool_dir_;
  std::string tool_;
};

TEST_F(Runner, EmptyOrBlankLineStartsNothing) {
  for (const std::string line : {"", " ", "    "}) {
    EXPECT_FALSE(RunAndWait(line)) << "[" << line << "]";
  }
}

TEST_F(Runner, ProgramThatDoesNotExistGivesFalse) {
  const std::string missing = JoinPath(dir_.Join("no dir"), ExeName("stand_in"));
  EXPECT_FALSE(RunAndWait("\"" + missing + "\" " + dir_.Join("out") + " a"));
  EXPECT_FALSE(RunAndWait("vl_no_such_tool_on_the_path a b"));
  EXPECT_FALSE(PathExists(dir_.Join("out")));
}

TEST_F(Runner, QuotedPathWithBlankAndArgumentsSplitAtBlanks) {
  const std::string archive = dir_.Join("arc.zip");
  EXPECT_TRUE(RunAndWait("   " + Quoted() + " " + archive + "  my  file.txt \"two words\"   "));
  EXPECT_EQ(Calls(), archive + "|my|file.txt|two words\n");
  EXPECT_EQ(ReadFileBytes(archive), "my\n");
}

TEST_F(Runner, UnquotedProgramPath) {
  const std::string plain = dir_.Join(ExeName("tool"));
  CopyExecutable(StandInPath(), plain);
  EXPECT_TRUE(RunAndWait(plain + " " + dir_.Join("arc") + " f"));
  EXPECT_EQ(ReadFileBytes(plain + ".calls"), dir_.Join("arc") + "|f\n");
}

TEST_F(Runner, ShellCharactersReachTheToolLiterally) {
  const std::string archive = dir_.Join("arc");
  const std::string marker = dir_.Join("X");
  const std::vector<std::string> args = {
      archive,      "a;touch",    marker, "$(touch", marker + ")", "|",     "`touch",
      marker + "`", ">" + marker, "&&",   "%PATH%",  "*",          "$HOME", "'q'"};
  EXPECT_TRUE(RunAndWait(Quoted() + " " + Join(args, " ")));
  EXPECT_EQ(Calls(), Join(args, "|") + "\n");
  EXPECT_EQ(ReadFileBytes(archive), "a;touch\n");
  EXPECT_FALSE(PathExists(marker));
}

TEST_F(Runner, ExitCodeIsNotLookedAt) {
  SetMode("fail");  // writes its file, then exits with 3
  EXPECT_TRUE(RunAndWait(Quoted() + " " + dir_.Join("arc") + " f"));
  EXPECT_EQ(ReadFileBytes(dir_.Join("arc")), "f\n");
}

TEST_F(Runner, ReturnsOnlyAfterTheToolHasEnded) {
  SetMode("slow");  // sleeps a second before it writes
  EXPECT_TRUE(RunAndWait(Quoted() + " " + dir_.Join("arc") + " f"));
  EXPECT_EQ(ReadFileBytes(dir_.Join("arc")), "f\n");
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
    EXPECT_TRUE(RunAndWait(Quoted() + " " + Join(args, " ")));
    const std::string output = dir_.Join(c.output);
    EXPECT_EQ(PathExists(output), c.written) << c.mode << " " << c.output;
    EXPECT_EQ(ReadFileBytes(output), c.content) << c.mode << " " << c.output;
  }
  // An archive grows by one line per call, and every call is recorded.
  SetMode("write");
  RunAndWait(Quoted() + " " + dir_.Join("a.zip") + " one");
  RunAndWait(Quoted() + " " + dir_.Join("a.zip") + " two");
  EXPECT_EQ(ReadFileBytes(dir_.Join("a.zip")), "one\ntwo\n");
  EXPECT_EQ(Lines(Calls()).size(), cases.size() + 2);
}

TEST_F(Runner, StandInPrintsItsArguments) {
  const RunResult run = RunCaptured(tool_, {dir_.Join("arc"), "f"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"stand-in: " + dir_.Join("arc") + " f"});
}

}  // namespace
