// Black-box tests of what unattended runs rely on: the exit codes of
// [Run] ExitCodes, the metrics files of [Run] MetricsDir and the removal of
// a task's older runs ("Keep").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_record.h"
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

// `text` escaped as a label value of the format.
std::string MetricsLabelOf(const std::string& text) {
  std::string escaped;
  for (const char ch : text) {
    if (ch == '\\' || ch == '"') escaped += '\\';
    escaped += ch;
  }
  return escaped;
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
// MetricsDir, replaced whole; the last success is the run record's newest
// good run, through failures and refusals, also where metrics were switched
// on after good runs or the file was lost.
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
    bool lose_file;  // the metrics file is removed before the start
  };
  const Case cases[] = {
      {"refused, metrics switched on after a good run", "Active=0\r\n", "", 2, false},
      {"good", Runnable(out_, "ZIP=1\r\n"), "", 0, false},
      {"failed", Runnable(out_, "ZIP=1\r\n"), "c:empty", 3, false},
      {"failed, the metrics file lost", Runnable(out_, "ZIP=1\r\n"), "c:empty", 3, true},
      {"refused", "Active=0\r\n", "", 2, false},
  };
  // The start of the newest good run of T that the record holds.
  const auto recorded_success = [this] {
    double newest = 0;
    for (const RunRecordEntry& run : ReadRunRecords(dir_.Join("vorta_lemsk.runs"))) {
      if (run.task == "T" && run.verdict == RunVerdict::kGood) {
        newest = static_cast<double>(run.started_at);
      }
    }
    return newest;
  };
  const double first_success = recorded_success();
  ASSERT_GT(first_success, 0);
  double last_success = 0;
  std::string name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTask(c.task);
    SetMode(c.mode);
    if (c.lose_file) fs::remove(JoinPath(metrics, name));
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
    last_success = recorded_success();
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
  EXPECT_GE(last_success, first_success);

  // Names the safe form cannot tell apart get files of their own; the
  // label holds the exact name, in UTF-8: "B\xFCro" is "Büro" in the code
  // page 1252 of the Windows tests, and no UTF-8 on Linux, where the byte
  // becomes U+FFFD (the file's name keeps the hash of the exact bytes).
  struct Named {
    std::string task, label;
  };
  const Named named[] = {
      {"T_2", "T_2"},
      {"T\"2", "T\"2"},
      {"B\xFCro", kWindows ? "B\xC3\xBCro" : "B\xEF\xBF\xBDro"},
      {"B\xFDro", kWindows ? "B\xC3\xBDro" : "B\xEF\xBF\xBDro"},
  };
  for (const Named& n : named) {
    WriteFileBytes(ini_, "[" + n.task + "]\r\nActive=0\r\n");
    EXPECT_EQ(Run({n.task}).exit_code, 0);
  }
  const std::vector<std::string> all = files();
  ASSERT_EQ(all.size(), 5u);
  std::set<std::string> labels;
  for (const std::string& file : all) {
    if (file == name) continue;
    const std::string text = ReadFileBytes(JoinPath(metrics, file));
    for (const Named& n : named) {
      if (text.find("task=\"" + MetricsLabelOf(n.label) + "\"") == std::string::npos) continue;
      labels.insert(n.task);
      EXPECT_EQ(ParseMetrics(text, n.label)["vorta_lemsk_last_run_exit_code"], 2);
    }
  }
  EXPECT_EQ(labels.size(), 4u);
}

// A task with CopyTo tells the start of its newest good run whose copies
// the record holds: after metrics were switched on, after the file was
// lost, through a failed night, and a good night's own.
TEST_F(ScheduleTest, TheLastCopyIsTheRecords) {
  namespace fs = std::filesystem;
  box_.UseFaultsProgram();
  const std::string metrics = dir_.Join("metrics");
  fs::create_directory(metrics);
  fs::create_directory(dir_.Join("copies"));
  SetTask(Runnable(out_, "CopyTo=" + dir_.Join("copies") + kSep + "\r\n"));
  // The start of the newest good run of T with copies, as the record has it.
  const auto recorded_copy = [this] {
    double newest = 0;
    for (const RunRecordEntry& run : ReadRunRecords(dir_.Join("vorta_lemsk.runs"))) {
      if (run.task == "T" && run.verdict == RunVerdict::kGood && !run.copies.empty()) {
        newest = static_cast<double>(run.started_at);
      }
    }
    return newest;
  };
  {
    // Good runs before metrics are switched on.
    const ScopedEnv clock("VL_CLOCK", "20260101020000");
    ASSERT_EQ(Run({"T"}).exit_code, 0);
  }
  ASSERT_GT(recorded_copy(), 0);
  WriteFileBytes(cfg_, "[Run]\r\nMetricsDir=" + metrics + "\r\n");
  struct Case {
    const char* name;
    const char* stamp;
    std::string mode;  // the stand-in's mode
    bool lose_file;    // the metrics file is removed before the start
    int copy_made;
  };
  const Case cases[] = {
      {"a failed night, metrics switched on after a good run", "20260102020000", "b:fail", false,
       0},
      {"a failed night, the metrics file lost", "20260103020000", "b:fail", true, 0},
      {"a good night", "20260104020000", "", false, 1},
      {"a failed night after it", "20260105020000", "b:fail", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    if (c.lose_file) fs::remove_all(metrics);
    fs::create_directories(metrics);
    const ScopedEnv clock("VL_CLOCK", c.stamp);
    const RunResult run = Run({"T"});
    std::string file;
    for (const auto& entry : fs::directory_iterator(metrics)) file = entry.path().string();
    std::map<std::string, double> values = ParseMetrics(ReadFileBytes(file), "T");
    EXPECT_EQ(values["vorta_lemsk_last_copy_made"], c.copy_made) << run.output;
    EXPECT_GT(values["vorta_lemsk_last_copy_timestamp_seconds"], 0);
    EXPECT_EQ(values["vorta_lemsk_last_copy_timestamp_seconds"], recorded_copy());
  }
}

// The folder of a prefix belongs to the destination: one that leads out of
// it is refused before anything is made, and recorded as refused.
TEST_F(ScheduleTest, APrefixWhoseFolderLeavesTheDestinationIsRefused) {
  const std::string sep(1, kSep);
  const std::vector<std::string> prefixes = {
      ".." + sep + "x_", "sub" + sep + ".." + sep + ".." + sep + "x_",
      kWindows ? "C:\\x_" : "/tmp/x_", kWindows ? "\\x_" : "//x_"};
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  std::filesystem::create_directory(out_ + "sub");
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    SetTask(Runnable(out_, "fn_prefx=" + prefix + "\r\n"));
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 2) << run.output;
    const std::string detail = "fn_prefx: " + prefix + " - leaves NameDir_dest";
    EXPECT_NE(run.output.find(kNl + "   " + detail + kNl), std::string::npos) << run.output;
    const std::vector<std::string> record = Lines(ReadFileBytes(dir_.Join("vorta_lemsk.runs")));
    ASSERT_FALSE(record.empty());
    EXPECT_NE(record.back().find("\tverdict=refused\treason=" + detail + "\t"), std::string::npos)
        << record.back();
    EXPECT_TRUE(box_.Calls(gbak_).empty());
  }
  for (const std::string& folder : {dir_.path() + sep, out_}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string().rfind("x_", 0), 0u) << entry.path();
    }
  }
}

// An older run for a Keep case, made before the run under test.
struct OldRun {
  // good           a run of task T whose every step succeeded
  // failed         its restore check failed
  // changed        a good run whose backup was written to afterwards
  // other task     a good run of task S, same database, folder and prefix
  // lower case     a good run started as "t", which runs section T
  // killed         its program was killed during the backup: no verdict
  // future         a good run whose record says it started in 2099
  // elsewhere      a good run of T into another folder (NameDir_dest changed)
  // forged         files and a log in the program's format, named as a run
  //                of T in 2020, that no record lists
  const char* kind;
  bool removed;  // what Keep is to do with it
};

class KeepTest : public ScheduleTest {
 protected:
  const std::string out2_ = dir_.Join("out2") + kSep;

  // Task T with `keep` and `extra`, and a task S like it.
  void SetKeep(int keep, const std::string& extra = "") {
    const std::string keys =
        Runnable(out_, "fn_prefx=daily_\r\nKeep=" + std::to_string(keep) + "\r\n" + extra);
    box_.SetIni("[COMMON]\nfullName_gbak_exe=" + gbak_ + "\nfullName_wzzip_exe=" + zip_ +
                "\n[T]\n" + keys + "[S]\n" + keys);
  }

  // Makes an older run of `kind`; returns its files, as Keep removes them:
  // its results, then its log.
  std::vector<std::string> MakeRun(const std::string& kind) {
    SetKeep(0);
    if (kind == "elsewhere") WriteSettingText(ini_, "T", "NameDir_dest", out2_);
    if (kind == "forged") {
      const std::string base = out_ + "daily_sales_20200101000000_arc";
      const std::string separator(37, '-');
      WriteFileBytes(base, "stand-in output\n");
      WriteFileBytes(base + ".log", separator +
                                        "\r\nStart date: 01.01.2020 02:30:00\r\nTask: T\r\n"
                                        "   Save: localhost:/data/sales.gdb -> " +
                                        base + "\r\n      file: " + base +
                                        " size=16\r\nFinish date: "
                                        "01.01.2020 02:31:07\r\n" +
                                        separator + "\r\n");
      return {base, base + ".log"};
    }
    SetMode(kind == "failed" ? "c:none" : kind == "killed" ? "b:killparent" : "");
    const RunResult run = Run({kind == "other task" ? "S" : kind == "lower case" ? "t" : "T"});
    SetMode("");
    std::string base = BaseOf(run.output);
    if (base.empty()) {
      // A killed program may not have reported; its log names the run.
      for (const auto& entry : std::filesystem::directory_iterator(out_)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".log" && !Known(path))
          base = path.substr(0, path.size() - 4);
      }
    }
    EXPECT_FALSE(base.empty()) << run.output;
    if (kind == "changed") WriteFileBytes(base, "changed afterwards\n");
    if (kind == "future") {
      // The record is the program's; the test plays a run of 2099.
      const std::string bare = base.substr(base.rfind(kSep) + 1);
      std::string text;
      for (std::string line : Lines(ReadFileBytes(record_))) {
        if (line.find("\tbase=" + bare + "\t") != std::string::npos) {
          const size_t at = line.find("stamp=");
          line.replace(at + 6, 14, "20990101000000");
        }
        text += line + "\r\n";
      }
      WriteFileBytes(record_, text);
    }
    std::vector<std::string> files;
    for (const char* suffix : {"", ".gdb", ".zip", ".log"}) {
      if (PathExists(base + suffix)) files.push_back(base + suffix);
    }
    made_.insert(made_.end(), files.begin(), files.end());
    return files;
  }
  bool Known(const std::string& path) const {
    return std::find(made_.begin(), made_.end(), path) != made_.end();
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
  // The console's lines after the closing block.
  static std::vector<std::string> AfterClosingBlock(const std::string& output) {
    const auto lines = Lines(output);
    auto finish = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Finish date: ", 0) == 0;
    });
    std::vector<std::string> after;
    if (finish == lines.end()) return after;
    for (auto line = finish + 2; line < lines.end(); ++line) {
      if (line->rfind("stand-in", 0) != 0) after.push_back(*line);
    }
    return after;
  }
  // This run's BaseName, from its report.
  static std::string BaseOf(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("   Save: \\S+ -> (\\S+)"))) return "";
    return match[1];
  }

  const std::string record_ = dir_.Join("vorta_lemsk.runs");
  std::vector<std::string> made_;
};

TEST_F(KeepTest, OnlyThisTasksFinishedRunsThatNewerGoodRunsReplacedAreRemoved) {
  struct Case {
    const char* name;
    int keep;
    const char* mode;          // the stand-in's mode for this run: "" for a good run
    std::vector<OldRun> runs;  // made oldest first
  };
  const std::vector<Case> cases = {
      {"older good runs go, oldest first",
       2,
       "",
       {{"good", true}, {"good", true}, {"good", true}, {"good", false}}},
      {"older failed runs go with them; failed runs after the oldest kept one stay",
       2,
       "",
       {{"failed", true}, {"good", true}, {"good", false}, {"failed", false}}},
      {"failed runs and runs whose files changed take no place",
       2,
       "",
       {{"good", false}, {"failed", false}, {"changed", false}}},
      {"runs stamped after this run are neither counted nor removed",
       2,
       "",
       {{"good", false}, {"future", false}, {"future", false}}},
      {"runs of another task stay; the task's name in other letters is the task",
       1,
       "",
       {{"other task", false}, {"lower case", true}, {"good", true}}},
      {"a killed run's backup that its record had not taken yet stays, with its log",
       1,
       "",
       {{"killed", false}, {"good", true}}},
      {"forged runs and runs into another folder stay",
       1,
       "",
       {{"forged", false}, {"elsewhere", false}, {"good", true}}},
      {"a run whose backup fails removes nothing", 1, "b:none", {{"good", false}, {"good", false}}},
      {"a run whose restore check fails removes nothing",
       1,
       "c:none",
       {{"good", false}, {"good", false}}},
      {"Keep=0 keeps all", 0, "", {{"good", false}}},
      {"Keep=-1 keeps all", -1, "", {{"good", false}}},
  };
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {out_, out2_}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
    }
    std::filesystem::remove(record_);
    made_.clear();
    std::vector<std::vector<std::string>> files;
    for (const OldRun& old : c.runs) files.push_back(MakeRun(old.kind));
    WriteFileBytes(out_ + "notes.txt", "other");
    SetKeep(c.keep);
    SetMode(c.mode);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, *c.mode == '\0' ? 0 : 3) << run.output;

    std::vector<std::string> expected;
    std::vector<std::string> after;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      // Killed during the save: its backup is a name its record was about
      // to make, without an identity.
      if (std::string(c.runs[i].kind) == "killed") {
        after.push_back("   Keep: " + files[i][0] + " - not recorded by its run, kept");
      }
      for (const std::string& file : files[i]) {
        if (c.runs[i].removed) expected.push_back("   Delete: " + file);
        EXPECT_EQ(PathExists(file), !c.runs[i].removed) << file;
      }
    }
    // Keep runs last: after the closing block, on the console only.
    EXPECT_EQ(DeleteLines(run.output), expected) << run.output;
    after.insert(after.end(), expected.begin(), expected.end());
    EXPECT_EQ(AfterClosingBlock(run.output), after) << run.output;
    const std::string base = BaseOf(run.output);
    EXPECT_EQ(DeleteLines(ReadFileBytes(base + ".log")), std::vector<std::string>{});
    if (*c.mode == '\0') {
      EXPECT_TRUE(PathExists(base) && PathExists(base + ".gdb")) << base;
    }
    EXPECT_EQ(ReadFileBytes(out_ + "notes.txt"), "other");
  }
  // "Keep" is read, never written.
  EXPECT_EQ(ReadSettingText(ini_, "T", "Keep", "<missing>"), "-1");
  const std::string ini = ReadFileBytes(ini_);
  const std::vector<std::string> lines = Lines(ini);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Keep=-1"), 2) << ini;  // T and S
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
  // The first run's files go after the closing block and the archiving of
  // the log, which hold only the run's own deletion.
  EXPECT_EQ(AfterClosingBlock(second.output),
            std::vector<std::string>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(DeleteLines(ReadFileBytes(second_base + ".log")),
            std::vector<std::string>{expected.front()});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    left.push_back(entry.path().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{second_base + ".gdb", second_base + ".log",
                                            second_base + ".zip"}));
}

// The run's folder is the one its gate opened: the folder of a prefix
// belongs to it, and a relative NameDir_dest is taken from where the
// program starts. Keep=1 over three runs leaves only the newest run's four
// files there, and the record says "removed" for exactly the two runs
// whose files went, naming the absolute folder.
TEST_F(KeepTest, OneKeepsOnlyTheNewestRunWhereverThePrefixAndTheDestinationPutIt) {
  struct Case {
    const char* name;
    std::string dest;
    std::string prefix;
    std::string folder;  // where the runs' files go
    std::string start;   // the folder the program is started in; "" for the test's
  };
  const std::string sub = out_ + "sub" + kSep;
  const std::vector<Case> cases = {
      {"a prefix with a folder", out_, "sub" + std::string(1, kSep) + "x_", sub, ""},
      {"a relative destination", std::string("out") + kSep, "x_", out_, dir_.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(sub);
    std::filesystem::remove(record_);
    box_.SetIni("[COMMON]\nfullName_gbak_exe=" + gbak_ + "\nfullName_wzzip_exe=" + zip_ +
                "\n[T]\n" + Runnable(c.dest, "fn_prefx=" + c.prefix + "\r\nKeep=1\r\nZIP=1\r\n"));
    std::vector<std::string> bases;
    for (int run = 0; run < 3; ++run) {
      RunOptions options;
      options.work_dir = c.start;
      const std::string output = dir_.Join("output.txt");
      EXPECT_EQ(RunToFile(exe_, {"T"}, "", output, options), 0) << ReadFileBytes(output);
      const std::string base = BaseOf(ReadFileBytes(output));
      ASSERT_FALSE(base.empty()) << ReadFileBytes(output);
      bases.push_back(base.substr(base.find_last_of("/\\") + 1));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(c.folder)) {
      if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    const std::string& newest = bases.back();
    EXPECT_EQ(left, (std::vector<std::string>{newest, newest + ".gdb", newest + ".log",
                                              newest + ".zip"}));
    std::vector<std::string> removed;
    for (const std::string& line : Lines(ReadFileBytes(record_))) {
      if (line.find("\tverdict=removed\t") == std::string::npos) continue;
      const size_t at = line.find("\tbase=") + 6;
      removed.push_back(line.substr(at, line.find('\t', at) - at));
      const size_t folder = line.find("\tfolder=") + 8;
      const std::string recorded = line.substr(folder, line.find('\t', folder) - folder);
      EXPECT_TRUE(recorded.size() > 2 && (recorded[0] == '/' || recorded[1] == ':')) << line;
    }
    EXPECT_EQ(removed, (std::vector<std::string>{bases[0], bases[1]}));
  }
}

// A file at an old run's name that is not the file the run made (the
// system may give a new file the old one's number) is never removed: it is
// reported once, the run's log stays with it, and the run is not marked
// removed.
TEST_F(KeepTest, AFileThatIsNoLongerTheRunsIsKeptAndTheRunStaysListed) {
  SetKeep(1);
  const RunResult first = Run({"T"});
  const std::string base = BaseOf(first.output);
  ASSERT_FALSE(base.empty()) << first.output;
  // The same size, put there later.
  const auto made = std::filesystem::last_write_time(base);
  std::filesystem::remove(base);
  WriteFileBytes(base, "Stand-in output\n");
  std::filesystem::last_write_time(base, made + std::chrono::seconds(2));
  const RunResult second = Run({"T"});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  const std::vector<std::string> after = AfterClosingBlock(second.output);
  EXPECT_EQ(after, (std::vector<std::string>{"   Keep: " + base + " - changed since its run, kept",
                                             "   Delete: " + base + ".gdb"}))
      << second.output;
  EXPECT_EQ(ReadFileBytes(base), "Stand-in output\n");
  EXPECT_TRUE(PathExists(base + ".log"));
  EXPECT_EQ(ReadFileBytes(record_).find("verdict=removed"), std::string::npos);
}

// A run whose report is closed while its program still archives the log
// is in progress: a run started meanwhile leaves it alone, and a later run
// removes it once it is over.
// A start of a task while a run of it is still going (here: archiving its
// log) is refused at once, whatever the case of its name, and recorded so;
// the run goes on unharmed, and once it has ended the task runs again.
// A restore of a task while a run of it goes on is refused at once (exit
// code 2, whatever ExitCodes says) and makes nothing; the run goes on.
TEST_F(KeepTest, ARestoreDuringARunOfItsTaskIsRefused) {
  SetKeep(1, "Restore=0\r\nZIP=1\r\n");
  box_.SetMode(zip_, "nestlog");
  const std::string target = dir_.Join("restored.fdb");
  WriteFileBytes(zip_ + ".nest", exe_ + "\n--restore\nT\n" + target + "\n");
  const RunResult both = Run({"T"});
  EXPECT_EQ(both.exit_code, 0) << both.output;
  EXPECT_NE(both.output.find("   Task T - another run is in progress (pid "), std::string::npos)
      << both.output;
  EXPECT_FALSE(PathExists(target));
  EXPECT_EQ(ReadFileBytes(record_).find("event=restore"), std::string::npos);
  EXPECT_NE(ReadFileBytes(record_).find("verdict=good"), std::string::npos);
}

TEST_F(KeepTest, ASecondStartOfARunningTaskIsRefused) {
  SetKeep(1, "Restore=0\r\nZIP=1\r\n");
  WriteFileBytes(cfg_, "[Run]\r\nExitCodes=1\r\n");
  box_.SetMode(zip_, "nestlog");
  WriteFileBytes(zip_ + ".nest", exe_ + "\nt\n");
  const RunResult both = Run({"T"});
  EXPECT_EQ(both.exit_code, 0) << both.output;
  const std::string base = BaseOf(both.output);
  EXPECT_TRUE(std::regex_search(
      both.output, std::regex(kNl + "Error in : vorta_lemsk t" + kNl +
                              "   Task t - another run is in progress \\(pid [0-9]+, since "
                              "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\)" +
                              kNl + kNl)))
      << both.output;
  EXPECT_EQ(both.output.find("Start date:"), both.output.rfind("Start date:")) << both.output;
  for (const char* suffix : {"", ".log", ".zip"}) {
    EXPECT_TRUE(PathExists(base + suffix)) << base << suffix;
  }
  const RunResult list = Run({"--list", "T"});
  const std::vector<std::string> lines = Lines(list.output);
  // Newest first: the refusal came while the run went on.
  ASSERT_EQ(lines.size(), 5u) << list.output;
  EXPECT_EQ(lines[0].rfind("refused ", 0), 0u) << list.output;
  EXPECT_NE(lines[0].find("  (Task t - another run is in progress (pid "), std::string::npos)
      << list.output;
  EXPECT_EQ(lines[1].rfind("good    ", 0), 0u) << list.output;
  EXPECT_NE(ReadFileBytes(dir_.Join("vorta_lemsk.runs"))
                .find("verdict=refused\treason=Task t - "
                      "another run is in progress"),
            std::string::npos);

  const RunResult later = Run({"T"});
  EXPECT_EQ(later.exit_code, 0) << later.output;
  EXPECT_EQ(DeleteLines(later.output),
            (std::vector<std::string>{"   Delete: " + base, "   Delete: " + base + ".zip",
                                      "   Delete: " + base + ".log"}))
      << later.output;
}

}  // namespace
