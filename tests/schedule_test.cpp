// Black-box tests of what unattended runs rely on: the exit codes of
// [Run] ExitCodes and the removal of a task's older runs ("Keep").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings.h"
#include "test_support.h"

namespace {

class ScheduleTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args) { return box_.Run(args); }

  // "COMMON" with the stand-in tools and task "T" with `keys`.
  void SetTask(const std::string& keys) { box_.SetTask(keys); }
  // A task that passes every gate and asks for nothing; Restore on, ZIP
  // and DelTmpFile off unless `extra` sets them.
  static std::string Runnable(const std::string& out, const std::string& extra = "") {
    return "Active=1\r\nNameDB_full=localhost:/data/sales.gdb\r\nNameDir_dest=" + out +
           "\r\nUser=U\r\nPassword=P\r\n" + extra;
  }
  void SetMode(const std::string& mode) { box_.SetMode(gbak_, mode); }

  Sandbox box_;
  const TempDir& dir_ = box_.dir;
  const std::string& exe_ = box_.exe;
  const std::string& ini_ = box_.ini;
  const std::string& cfg_ = box_.cfg;
  const std::string& gbak_ = box_.gbak;
  const std::string& zip_ = box_.zip;
  const std::string& out_ = box_.out;
};

TEST_F(ScheduleTest, ExitCodesTellTheOutcomeOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string task;       // the section's keys
    std::string gbak_mode;  // the stand-in's mode
    const char* missing;    // a tool key of "COMMON" that names no file, or ""
    int code;               // with [Run] ExitCodes=1
  };
  const std::vector<Case> cases = {
      {"usage", {}, Runnable(out_), "", "", 0},
      {"blank task name", {"   "}, Runnable(out_), "", "", 2},
      {"not active", {"T"}, "Active=0\r\n", "", "", 2},
      {"no database", {"T"}, "Active=1\r\n", "", "", 2},
      {"gbak missing", {"T"}, Runnable(out_), "", "fullName_gbak_exe", 2},
      {"every step succeeded", {"T"}, Runnable(out_), "", "", 0},
      {"backup not written", {"T"}, Runnable(out_), "b:none", "", 3},
      {"restore check failed", {"T"}, Runnable(out_), "c:empty", "", 3},
      {"archiver missing", {"T"}, Runnable(out_, "ZIP=1\r\n"), "", "fullName_wzzip_exe", 3},
  };
  struct Config {
    const char* text;  // "" for no file
    bool on;
  };
  const Config configs[] = {
      {"", false},
      {"[Run]\r\nExitCodes=0\r\n", false},
      {"[Fallback]\r\nUser=X\r\n[Run]\r\nExitCodes=1\r\n", true},
  };
  for (const Config& config : configs) {
    std::filesystem::remove(cfg_);
    if (*config.text != '\0') WriteFileBytes(cfg_, config.text);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (config.on ? ", ExitCodes=1" : ", no ExitCodes"));
      SetTask(c.task);
      if (*c.missing != '\0') WriteSettingText(ini_, "COMMON", c.missing, dir_.Join("no-tool"));
      SetMode(c.gbak_mode);
      const RunResult run = Run(c.args);
      EXPECT_EQ(run.exit_code, config.on ? c.code : 0) << run.output;
    }
    // The program only reads the file.
    if (*config.text != '\0') {
      EXPECT_EQ(ReadFileBytes(cfg_), config.text);
    }
  }
}

TEST_F(ScheduleTest, AnUnhandledErrorStaysExitCodeOneWithOrWithoutExitCodes) {
  // A folder in the settings file's place refuses every write, also to root.
  std::filesystem::create_directory(ini_);
  for (const char* config : {"", "[Run]\r\nExitCodes=1\r\n"}) {
    WriteFileBytes(cfg_, config);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 1) << run.output;
  }
}

class KeepTest : public ScheduleTest {
 protected:
  // Old runs of this task (prefix "daily_", database stem "sales"), oldest
  // first, as (run, its files).
  const std::vector<std::string> kOldRuns = {
      "daily_sales_20200101000000_arc",        "daily_sales_20200101000000_arc.log",
      "daily_sales_20200101000000_arc.zip",    "daily_sales_20200102000000_arc.gdb",
      "daily_sales_20200102000000_arc.log",    "daily_sales_20200103000000_arc",
      "daily_sales_20200103000000_arc.log",    "daily_sales_20200103000000_arc-001",
      "daily_sales_20200103000000_arc-001.gdb"};
  // Files of other tasks, and names that only look like runs of this one.
  const std::vector<std::string> kOthers = {
      "daily_sales2_20200101000000_arc",        "daily_sales_old_20200101000000_arc.log",
      "xdaily_sales_20200101000000_arc",        "sales_20200101000000_arc",
      "daily_sales_2020010100000_arc",          "daily_sales_2020010100000a_arc",
      "daily_sales_20200101000000_arc.bak",     "daily_sales_20200101000000_arc.log.1",
      "daily_sales_20200101000000_arc-01",      "daily_sales_20200101000000_arc-001x",
      "daily_sales_20200101000000_arcx",        "daily_sales_20200101000000_arc-.log",
      "daily_sales_20200101000000_arc.GDB",     "daily_sales_20200101000000_arc.zip.log",
      "daily_sales_20200101000000_arc.gdb-001", "notes.txt"};

  void Seed() {
    for (const auto& name : kOldRuns) WriteFileBytes(out_ + name, "old");
    for (const auto& name : kOthers) WriteFileBytes(out_ + name, "other");
    // A folder with a run's name is no file of a run.
    std::filesystem::create_directory(out_ + "daily_sales_20190101000000_arc");
  }
  void SetKeep(int keep, const std::string& extra = "") {
    SetTask(Runnable(out_, "fn_prefx=daily_\r\nKeep=" + std::to_string(keep) + "\r\n" + extra));
  }
  // The report's lines between the run's own steps and its closing lines.
  static std::vector<std::string> DeleteLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const auto& line : Lines(output)) {
      if (line.rfind("   Delete: ", 0) == 0 || line.rfind("      Error: delete", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  static std::string LastLinesBeforeFinish(const std::string& output) {
    const auto lines = Lines(output);
    const auto finish = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Finish date: ", 0) == 0;
    });
    return finish == lines.begin() ? std::string() : *(finish - 1);
  }
};

TEST_F(KeepTest, AGoodRunRemovesExactlyTheOlderRunsOfItsTask) {
  Seed();
  SetKeep(2);
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 0) << run.output;

  // This run and the newest older one (the counter beats the plain name of
  // the same second) stay; the older ones go, oldest first.
  std::vector<std::string> expected;
  for (const char* name :
       {"daily_sales_20200101000000_arc", "daily_sales_20200101000000_arc.log",
        "daily_sales_20200101000000_arc.zip", "daily_sales_20200102000000_arc.gdb",
        "daily_sales_20200102000000_arc.log", "daily_sales_20200103000000_arc",
        "daily_sales_20200103000000_arc.log"}) {
    expected.push_back("   Delete: " + out_ + name);
    EXPECT_FALSE(PathExists(out_ + name)) << name;
  }
  EXPECT_EQ(DeleteLines(run.output), expected) << run.output;
  EXPECT_EQ(LastLinesBeforeFinish(run.output), expected.back());
  // The log holds the same lines.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.output, match, std::regex("   Save: \\S+ -> (\\S+)")));
  const std::string base = match[1];
  EXPECT_EQ(DeleteLines(ReadFileBytes(base + ".log")), expected);

  for (const auto& name :
       {"daily_sales_20200103000000_arc-001", "daily_sales_20200103000000_arc-001.gdb"}) {
    EXPECT_TRUE(PathExists(out_ + name)) << name;
  }
  for (const auto& name : kOthers) EXPECT_EQ(ReadFileBytes(out_ + name), "other") << name;
  EXPECT_TRUE(std::filesystem::is_directory(out_ + "daily_sales_20190101000000_arc"));
  EXPECT_TRUE(PathExists(base) && PathExists(base + ".gdb")) << base;

  // "Keep" is read, never written.
  EXPECT_EQ(ReadSettingText(ini_, "T", "Keep", "<missing>"), "2");
  const std::string ini = ReadFileBytes(ini_);
  EXPECT_EQ(ini.find("Keep="), ini.rfind("Keep=")) << ini;
}

TEST_F(KeepTest, OneKeepsOnlyThisRunAndEachNewRunCountsAsOne) {
  SetKeep(1, "DelTmpFile=1\r\n");
  for (int i = 0; i < 3; ++i) Run({"T"});
  // Runs of the same second get counters; one run's files remain either way.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex("daily_sales_[0-9]{14}_arc(-[0-9]{3})?\\.gdb")))
      << left[0];
  EXPECT_EQ(left[1], left[0].substr(0, left[0].size() - 4) + ".log");
}

TEST_F(KeepTest, AFailedRunOrKeepZeroRemovesNothing) {
  struct Case {
    const char* name;
    int keep;
    std::string mode;
  } const cases[] = {{"backup not written", 1, "b:none"},
                     {"restore check failed", 1, "c:none"},
                     {"Keep=0", 0, ""},
                     {"Keep=-1", -1, ""}};
  Seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeep(c.keep);
    SetMode(c.mode);
    const RunResult run = Run({"T"});
    EXPECT_EQ(DeleteLines(run.output), std::vector<std::string>{}) << run.output;
    for (const auto& name : kOldRuns) EXPECT_TRUE(PathExists(out_ + name)) << name;
  }
}

TEST_F(KeepTest, ARemovalThatFailsIsReportedAndFailsNoStep) {
  if (kWindows) GTEST_SKIP() << "needs a mount point in the destination folder (unshare -m)";
  Seed();
  SetKeep(1);
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  // A file that is a mount point cannot be unlinked, not even by root.
  const std::string stuck = out_ + "daily_sales_20200102000000_arc.log";
  const std::string output = dir_.Join("output.txt");
  const int code =
      RunToFile("/usr/bin/unshare",
                {"-m", "sh", "-c", "mount --bind /dev/null " + stuck + " && exec " + exe_ + " T"},
                "", output);
  EXPECT_EQ(code, 0) << ReadFileBytes(output);
  const auto lines = DeleteLines(ReadFileBytes(output));
  const auto at = std::find(lines.begin(), lines.end(), "   Delete: " + stuck);
  ASSERT_NE(at, lines.end()) << ReadFileBytes(output);
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), "      Error: delete file " + stuck);
  EXPECT_TRUE(PathExists(stuck));
  // The removals after it still happen.
  EXPECT_FALSE(PathExists(out_ + "daily_sales_20200103000000_arc-001.gdb"));
}

}  // namespace
