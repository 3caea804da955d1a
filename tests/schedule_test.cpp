// Black-box tests of what unattended runs rely on: the exit codes of
// [Run] ExitCodes, the metrics files of [Run] MetricsDir and the removal of
// a task's older runs ("Keep").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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

// The text format as the textfile collector reads it: every line ends in a
// line feed; a sample is NAME{task="VALUE"} NUMBER, its label value escaped
// (\\, \", \n), after a HELP and a TYPE line of its name. Returns each
// sample's number by name; fails the test where the text breaks the format.
std::map<std::string, double> ParseMetrics(const std::string& text, const std::string& task) {
  std::map<std::string, double> samples;
  std::map<std::string, int> described;
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << text;
  const std::regex comment("# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)");
  const std::regex sample(
      R"re(([a-zA-Z_:][a-zA-Z0-9_:]*)\{task="((?:[^"\\\n]|\\[\\"n])*)"\} ([-+0-9.eE]+))re");
  for (const std::string& line : Lines(text)) {
    std::smatch match;
    if (std::regex_match(line, match, comment)) {
      if (match[1] == "TYPE") {
        EXPECT_EQ(match[3].str(), "gauge");
      }
      ++described[match[2]];
      continue;
    }
    if (!std::regex_match(line, match, sample)) {
      ADD_FAILURE() << "not a line of the format: " << line;
      continue;
    }
    EXPECT_EQ(described[match[1]], 2) << "HELP and TYPE before " << line;
    std::string label;
    const std::string escaped = match[2];
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\') {
        ++i;
        label += escaped[i] == 'n' ? '\n' : escaped[i];
      } else {
        label += escaped[i];
      }
    }
    EXPECT_EQ(label, task);
    EXPECT_EQ(samples.count(match[1]), 0u) << "twice: " << match[1];
    samples[match[1]] = std::stod(match[3]);
  }
  return samples;
}

// Every start of a task leaves one file of the text format per task in
// MetricsDir, replaced whole; the last success stays through failures and
// refusals.
TEST_F(ScheduleTest, EveryStartOfATaskLeavesItsMetricsFile) {
  namespace fs = std::filesystem;
  const std::string metrics = dir_.Join("metrics");
  fs::create_directory(metrics);
  const auto files = [&metrics] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(metrics)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // Without MetricsDir nothing is written.
  SetTask(Runnable(out_));
  ASSERT_EQ(Run({"T"}).exit_code, 0);
  EXPECT_TRUE(files().empty());

  WriteFileBytes(cfg_, "[Run]\r\nMetricsDir=" + metrics + "\r\n");
  struct Case {
    const char* name;
    std::string task;  // the section's keys
    std::string mode;  // the stand-in's mode
    int code;
    bool good;
  };
  const Case cases[] = {
      {"refused before any good run", "Active=0\r\n", "", 2, false},
      {"good", Runnable(out_, "ZIP=1\r\n"), "", 0, true},
      {"failed", Runnable(out_, "ZIP=1\r\n"), "c:empty", 3, false},
      {"refused", "Active=0\r\n", "", 2, false},
  };
  double last_success = 0;
  std::string name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTask(c.task);
    SetMode(c.mode);
    const auto before = std::chrono::system_clock::now();
    const RunResult run = Run({"T"});
    ASSERT_EQ(files().size(), 1u) << run.output;
    name = files()[0];
    EXPECT_TRUE(std::regex_match(name, std::regex("vorta_lemsk_T_[0-9a-f]{8}\\.prom"))) << name;
    std::map<std::string, double> values =
        ParseMetrics(ReadFileBytes(JoinPath(metrics, name)), "T");
    EXPECT_EQ(values.size(), 6u);
    const double started = values["vorta_lemsk_last_run_timestamp_seconds"];
    EXPECT_NEAR(started, std::chrono::duration<double>(before.time_since_epoch()).count(), 5);
    if (c.good) last_success = started;
    EXPECT_EQ(values["vorta_lemsk_last_success_timestamp_seconds"], last_success);
    EXPECT_EQ(values["vorta_lemsk_last_run_exit_code"], c.code);
    EXPECT_GE(values["vorta_lemsk_last_run_duration_seconds"], 0);
    EXPECT_LT(values["vorta_lemsk_last_run_duration_seconds"], 60);
    // The stand-in's backup is 16 bytes; the archive holds it and more.
    const bool ran = c.code != 2;
    EXPECT_EQ(values["vorta_lemsk_last_backup_size_bytes"], ran ? 16 : 0);
    if (ran) {
      EXPECT_GT(values["vorta_lemsk_last_archive_size_bytes"], 0);
    } else {
      EXPECT_EQ(values["vorta_lemsk_last_archive_size_bytes"], 0);
    }
  }
  EXPECT_GT(last_success, 0);

  // Names the safe form cannot tell apart get files of their own; the
  // label holds the exact name.
  const std::string odd = kWindows ? "T 2" : "T\"2";
  for (const std::string& task : {std::string("T_2"), odd}) {
    WriteFileBytes(ini_, "[" + task + "]\r\nActive=0\r\n");
    EXPECT_EQ(Run({task}).exit_code, 0);
  }
  const std::vector<std::string> all = files();
  ASSERT_EQ(all.size(), 3u);
  for (const std::string& file : all) {
    if (file == name) continue;
    const std::string text = ReadFileBytes(JoinPath(metrics, file));
    const std::string task = text.find("T_2") != std::string::npos ? "T_2" : odd;
    EXPECT_EQ(ParseMetrics(text, task)["vorta_lemsk_last_run_exit_code"], 2);
  }
}

// A run left in the destination folder by an earlier start: its log and
// the results that are still there.
struct FixtureRun {
  const char* name;     // what follows the task's lead "daily_sales_"
  const char* log;      // the kind of log (KeepTest::LogText), "" for none
  const char* results;  // "b" backup, "r" restored database, "z" archive
  bool removed;         // what Keep is to do with it
};

class KeepTest : public ScheduleTest {
 protected:
  // Files of other tasks, and names that only look like runs of this one
  // (none of them a fixture run's name in other letter case, which is the
  // same name on Windows).
  const std::vector<std::string> kOthers = {
      "daily_sales2_20200101000000_arc",        "daily_sales_old_20200101000000_arc.log",
      "xdaily_sales_20200101000000_arc",        "sales_20200101000000_arc",
      "daily_sales_2020010100000_arc",          "daily_sales_2020010100000a_arc",
      "daily_sales_20200101000000_arc.bak",     "daily_sales_20200101000000_arc.log.1",
      "daily_sales_20200101000000_arc-01",      "daily_sales_20200101000000_arc-001x",
      "daily_sales_20200101000000_arcx",        "daily_sales_20200101000000_arc-.log",
      "daily_sales_20191231000000_arc.GDB",     "daily_sales_20200101000000_arc.zip.log",
      "daily_sales_20200101000000_arc.gdb-001", "notes.txt"};
  const std::string kFolderRun = "daily_sales_20190101000000_arc";

  void SetKeep(int keep, const std::string& extra = "") {
    SetTask(Runnable(out_, "fn_prefx=daily_\r\nKeep=" + std::to_string(keep) + "\r\n" + extra));
  }

  // The log of run `base` (a full path) as the program writes it, or as
  // `kind` changes it:
  //   good            the opening block, a backup step and the closing block
  //   failed          a restore check with its error line as well
  //   long, long failed   good or failed, after 2000 lines of a tool
  //   running         no closing block yet: a run in progress, or killed
  //   unended         its last line without a line end yet
  //   no separator    killed between the two lines of the closing block
  //   other task, other database, other base   the opening block names them
  //   LF              lines that end in LF alone
  static std::string LogText(const std::string& kind, const std::string& base) {
    const std::string separator(37, '-');
    const std::string saved = kind == "other base" ? base + "-002" : base;
    std::vector<std::string> lines = {
        separator,
        "Start date: 01.01.2020 02:30:00",
        kind == "other task" ? "Task: S" : "Task: T",
        "   Save: localhost:/data/" +
            std::string(kind == "other database" ? "sales.fdb" : "sales.gdb") + " -> " + saved,
        "stand-in: -b localhost:/data/sales.gdb " + saved + " -user U -pas P",
        "      file: " + saved + " size=16"};
    // A tool that says much: its lines fill more than a read buffer.
    if (kind == "long" || kind == "long failed") {
      for (int i = 0; i < 2000; ++i) lines.push_back("stand-in: line " + std::to_string(i));
    }
    if (kind == "failed" || kind == "long failed") {
      lines.push_back("   Restore: " + saved + " -> " + saved + ".gdb");
      lines.push_back("      Error for restore : exit code 1");
    }
    if (kind != "running") lines.push_back("Finish date: 01.01.2020 02:31:07");
    if (kind != "running" && kind != "no separator") lines.push_back(separator);
    const std::string end = kind == "LF" ? "\n" : "\r\n";
    std::string text;
    for (const std::string& line : lines) text += line + end;
    if (kind == "unended") text.resize(text.size() - end.size());
    return text;
  }

  // A fresh destination folder with `runs`, the look-alikes and a folder
  // that carries a run's name.
  void Seed(const std::vector<FixtureRun>& runs) {
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    for (const FixtureRun& run : runs) {
      const std::string base = out_ + "daily_sales_" + run.name;
      if (*run.log != '\0') WriteFileBytes(base + ".log", LogText(run.log, base));
      for (const std::string& file : RunFiles(run, false)) WriteFileBytes(file, "old");
    }
    for (const auto& name : kOthers) WriteFileBytes(out_ + name, "other");
    std::filesystem::create_directory(out_ + kFolderRun);
  }

  // The run's files in the order Keep removes them: its results, then its
  // log (with `log`).
  std::vector<std::string> RunFiles(const FixtureRun& run, bool log) const {
    const std::string base = out_ + "daily_sales_" + run.name;
    std::vector<std::string> files;
    const std::string results = run.results;
    if (results.find('b') != std::string::npos) files.push_back(base);
    if (results.find('r') != std::string::npos) files.push_back(base + ".gdb");
    if (results.find('z') != std::string::npos) files.push_back(base + ".zip");
    if (log && *run.log != '\0') files.push_back(base + ".log");
    return files;
  }

  // The report's lines of removals.
  static std::vector<std::string> DeleteLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const auto& line : Lines(output)) {
      if (line.rfind("   Delete: ", 0) == 0 || line.rfind("      Error: delete", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  static std::string LastLineBeforeFinish(const std::string& output) {
    const auto lines = Lines(output);
    const auto finish = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Finish date: ", 0) == 0;
    });
    return finish == lines.begin() ? std::string() : *(finish - 1);
  }
  // This run's BaseName, from its report.
  static std::string BaseOf(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("   Save: \\S+ -> (\\S+)"))) return "";
    return match[1];
  }
};

TEST_F(KeepTest, OnlyThisTasksFinishedRunsThatNewerGoodRunsReplacedAreRemoved) {
  struct Case {
    const char* name;
    int keep;
    const char* mode;              // the stand-in's mode for this run: "" for a good run
    std::vector<FixtureRun> runs;  // oldest first
  };
  const std::vector<Case> cases = {
      {"older good runs go, oldest first; a counter orders the runs of one second",
       2,
       "",
       {{"20200101000000_arc", "good", "brz", true},
        {"20200102000000_arc", "long", "b", true},
        {"20200103000000_arc", "good", "r", true},
        {"20200103000000_arc-001", "good", "br", false}}},
      {"older failed runs go with them; failed runs after the oldest kept one stay",
       2,
       "",
       {{"20200101000000_arc", "failed", "b", true},
        {"20200102000000_arc", "good", "z", true},
        {"20200103000000_arc", "good", "b", false},
        {"20200104000000_arc", "failed", "", false}}},
      {"failed runs and runs whose results are gone take no place",
       2,
       "",
       {{"20200101000000_arc", "good", "b", false},
        {"20200102000000_arc", "failed", "b", false},
        {"20200102000000_arc-001", "long failed", "z", false},
        {"20200103000000_arc", "failed", "", false},
        {"20200104000000_arc", "good", "", false}}},
      {"runs stamped after this run are neither counted nor removed",
       2,
       "",
       {{"20200101000000_arc", "good", "b", false},
        {"20990101000000_arc", "good", "brz", false},
        {"20990102000000_arc", "good", "b", false}}},
      {"runs of another task with the same lead stay",
       1,
       "",
       {{"20200101000000_arc", "other task", "brz", false},
        {"20200102000000_arc", "other database", "brz", false},
        {"20200103000000_arc", "other base", "b", false},
        {"20200104000000_arc", "good", "b", true}}},
      {"runs in progress or killed stay",
       1,
       "",
       {{"20200101000000_arc", "running", "b", false},
        {"20200102000000_arc", "unended", "br", false},
        {"20200103000000_arc", "no separator", "br", false},
        {"20200104000000_arc", "good", "b", true}}},
      {"runs without a log, or with a log in another format, stay",
       1,
       "",
       {{"20200101000000_arc", "", "brz", false},
        {"20200102000000_arc", "LF", "b", false},
        {"20200103000000_arc", "good", "b", true},
        {"20200104000000_arc", "", "b", false}}},
      {"a run whose backup fails removes nothing",
       1,
       "b:none",
       {{"20200101000000_arc", "good", "b", false}, {"20200102000000_arc", "good", "b", false}}},
      {"a run whose restore check fails removes nothing",
       1,
       "c:none",
       {{"20200101000000_arc", "good", "b", false}, {"20200102000000_arc", "good", "b", false}}},
      {"Keep=0 keeps all", 0, "", {{"20200101000000_arc", "good", "b", false}}},
      {"Keep=-1 keeps all", -1, "", {{"20200101000000_arc", "good", "b", false}}},
  };
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seed(c.runs);
    SetKeep(c.keep);
    SetMode(c.mode);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, *c.mode == '\0' ? 0 : 3) << run.output;

    std::vector<std::string> expected;
    for (const FixtureRun& old : c.runs) {
      for (const std::string& file : RunFiles(old, true)) {
        if (old.removed) expected.push_back("   Delete: " + file);
        EXPECT_EQ(PathExists(file), !old.removed) << file;
      }
    }
    EXPECT_EQ(DeleteLines(run.output), expected) << run.output;
    if (!expected.empty()) {
      EXPECT_EQ(LastLineBeforeFinish(run.output), expected.back());
    }
    const std::string base = BaseOf(run.output);
    EXPECT_EQ(DeleteLines(ReadFileBytes(base + ".log")), expected);
    if (*c.mode == '\0') {
      EXPECT_TRUE(PathExists(base) && PathExists(base + ".gdb")) << base;
    }
    for (const auto& name : kOthers) EXPECT_EQ(ReadFileBytes(out_ + name), "other") << name;
    EXPECT_TRUE(std::filesystem::is_directory(out_ + kFolderRun));
  }
  // "Keep" is read, never written.
  EXPECT_EQ(ReadSettingText(ini_, "T", "Keep", "<missing>"), "-1");
  const std::string ini = ReadFileBytes(ini_);
  EXPECT_EQ(ini.find("Keep="), ini.rfind("Keep=")) << ini;
}

TEST_F(KeepTest, OneKeepsOnlyThisRunAndEachNewRunCountsAsOne) {
  // The program's own logs, with the archive step after the closing block:
  // the second run removes the first, also in the same second (a counter).
  SetKeep(1, "DelTmpFile=1\r\nZIP=1\r\n");
  const RunResult first = Run({"T"});
  const RunResult second = Run({"T"});
  const std::string first_base = BaseOf(first.output);
  const std::string second_base = BaseOf(second.output);
  // Its own backup after the restore check, then the first run's files.
  const std::vector<std::string> expected = {
      "   Delete: " + second_base, "   Delete: " + first_base + ".gdb",
      "   Delete: " + first_base + ".zip", "   Delete: " + first_base + ".log"};
  EXPECT_EQ(DeleteLines(second.output), expected) << second.output;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    left.push_back(entry.path().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{second_base + ".gdb", second_base + ".log",
                                            second_base + ".zip"}));
}

// A run whose report is closed while its program still archives the log
// is in progress: a run started meanwhile leaves it alone, and a later run
// removes it once it is over.
TEST_F(KeepTest, ARunStillArchivingItsLogIsLeftAlone) {
  SetKeep(1, "Restore=0\r\nZIP=1\r\n");
  // The first run's archiver, given its log, runs the second run to its end.
  box_.SetMode(zip_, "nestlog");
  WriteFileBytes(zip_ + ".nest", exe_ + "\nT\n");
  const RunResult both = Run({"T"});
  EXPECT_EQ(both.exit_code, 0) << both.output;
  std::vector<std::string> bases;
  const std::regex save("   Save: \\S+ -> (\\S+)");
  for (std::sregex_iterator it(both.output.begin(), both.output.end(), save), end; it != end;
       ++it) {
    bases.push_back((*it)[1]);
  }
  ASSERT_EQ(bases.size(), 2u) << both.output;
  EXPECT_EQ(DeleteLines(both.output), std::vector<std::string>{}) << both.output;
  for (const std::string& base : bases) {
    for (const char* suffix : {"", ".log", ".zip"}) {
      EXPECT_TRUE(PathExists(base + suffix)) << base << suffix;
    }
  }

  const RunResult later = Run({"T"});
  std::vector<std::string> expected;
  for (const std::string& base : bases) {
    expected.push_back("   Delete: " + base);
    expected.push_back("   Delete: " + base + ".zip");
    expected.push_back("   Delete: " + base + ".log");
  }
  EXPECT_EQ(DeleteLines(later.output), expected) << later.output;
}

TEST_F(KeepTest, ARemovalThatFailsIsReportedFailsNoStepAndKeepsTheRunsLog) {
  const std::vector<FixtureRun> runs = {{"20200101000000_arc", "good", "brz", true},
                                        {"20200102000000_arc", "good", "b", true}};
  Seed(runs);
  SetKeep(1);
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  const std::string stuck = out_ + "daily_sales_20200101000000_arc.gdb";
  const std::string output = dir_.Join("output.txt");
  int code;
  if (kWindows) {
    // The system deletes no file that has the read-only attribute.
    MakeReadOnly(stuck);
    code = RunToFile(exe_, {"T"}, "", output);
    std::filesystem::permissions(stuck, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  } else {
    // A file that is a mount point cannot be unlinked, not even by root.
    code =
        RunToFile("/usr/bin/unshare",
                  {"-m", "sh", "-c", "mount --bind /dev/null " + stuck + " && exec " + exe_ + " T"},
                  "", output);
  }
  EXPECT_EQ(code, 0) << ReadFileBytes(output);
  // The run's other results go; its log stays, so that a later run tries
  // again. The next run is removed all the same.
  const std::string first = out_ + "daily_sales_20200101000000_arc";
  const std::string second = out_ + "daily_sales_20200102000000_arc";
  const std::vector<std::string> expected = {
      "   Delete: " + first,          "   Delete: " + stuck,  "      Error: delete file " + stuck,
      "   Delete: " + first + ".zip", "   Delete: " + second, "   Delete: " + second + ".log"};
  EXPECT_EQ(DeleteLines(ReadFileBytes(output)), expected) << ReadFileBytes(output);
  EXPECT_TRUE(PathExists(stuck));
  EXPECT_TRUE(PathExists(first + ".log"));
  EXPECT_FALSE(PathExists(first + ".zip"));
  EXPECT_FALSE(PathExists(second + ".log"));
}

}  // namespace
