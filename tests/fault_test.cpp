// The faults a careful user met, each run as a black box in the sandbox:
// the launcher, a signal, the console, a tool's child, the tools' output
// and the tool that is started. Each row names the fault and what used to
// happen; its fields say what happens now.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "locked_file.h"
#include "run_record.h"
#include "sandbox.h"
#include "settings.h"
#include "test_support.h"

namespace {

enum class Launch {
  kPlain,
  kSigchldIgnored,          // POSIX: by a launcher that ignores SIGCHLD
  kOutputClosedAtRestore,   // the output is read up to the restore's line, then closed
  kToolByBareNameElsewhere  // "gbak" by a bare name, from a folder with a gbak of its own
};

// A stop from outside as the tests send one: SIGTERM (POSIX), Ctrl+Break
// (Windows, SIGBREAK), raised in the program (VL_FAIL_SIGNAL) or sent by a
// tool ("termparent"); and the code a process that it ends ends with.
const int kStopNumber = kWindows ? 21 : 15;
const int64_t kStopCode = kWindows ? 0xC000013A : 128 + 15;
const std::string kStopReason = "signal " + std::to_string(kStopNumber);

// A row of the fault table; a row sets by name what differs from a task
// with the restore check alone, run plainly, that ends well.
struct FaultCase {
  const char* name = "";
  bool on_windows = true;  // the case exists on Windows
  int restore = 1, del = 0, zip = 0;
  std::string gbak_mode, zip_mode;
  Launch launch = Launch::kPlain;
  int exit_code = 0;  // with ExitCodes=1 (POSIX; killed_exit_code where it differs)
  bool report_checked = true;
  std::vector<std::string> steps;  // between the opening and the closing block
  std::vector<std::string> after;  // on the console after the closing block
  std::vector<std::string> left;   // which of {B} and {R} remain
  bool archiver_called = false;
  // Checks of the row's own, with the sandbox, the run and the backup's name.
  std::function<void(const Sandbox&, const RunResult&, const std::string&)> more;
};

const char* const kIgnoreSigchld =
    "import os, signal, sys\n"
    "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
    "os.execv(sys.argv[1], sys.argv[1:])\n";

RunResult Launched(const Sandbox& box, Launch launch) {
  TempDir scratch;
  const std::string out = scratch.Join("output.txt");
  RunResult run;
  switch (launch) {
    case Launch::kPlain:
      return box.Run({"T"});
    case Launch::kSigchldIgnored:
      run.exit_code = RunToFile("/usr/bin/python3", {"-c", kIgnoreSigchld, box.exe, "T"}, "", out);
      break;
    case Launch::kOutputClosedAtRestore:
      return RunClosingOutputAfter(box.exe, {"T"}, "   Restore: ");
    case Launch::kToolByBareNameElsewhere: {
      // The gate finds "gbak" in the folder the run starts in; the one on
      // PATH (POSIX) or beside the program (Windows) must stay unused.
      const std::string work = box.dir.Join("work");
      std::filesystem::create_directory(work);
      CopyExecutable(StandInPath(), JoinPath(work, ExeName("gbak")));
      WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", ExeName("gbak"));
      RunOptions options;
      options.work_dir = work;
      options.path_prefix = box.dir.path();
      run.exit_code = RunToFile(box.exe, {"T"}, "", out, options);
      break;
    }
  }
  run.output = ReadFileBytes(out);
  return run;
}

// Waits at most five seconds for `path` to appear.
void AwaitFile(const std::string& path) {
  for (int i = 0; i < 500 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(FaultTable, EachFaultEndsAsItShould) {
  const std::string& file_b = kFileB;
  const std::string& restore = kRestoreLine;
  const std::string& file_r = kFileR;
  const std::vector<std::string>& all = kRestoreAndZipSteps;
  const int killed = kWindows ? 1 : 128 + 9;
  using C = FaultCase;
  const std::vector<FaultCase> cases = {
      Row<C>("1. a launcher that ignores SIGCHLD: every tool's end was unknown, the good backup "
             "deleted",
             [&](C& c) {
               c.on_windows = false;
               c.zip = 1;
               c.launch = Launch::kSigchldIgnored;
               c.steps = all;
               c.left = {"{B}", "{R}"};
               c.archiver_called = true;
             }),
      Row<C>("2. SIGTERM while gbak writes: gbak went on alone, the report stopped after "
             "\"Save:\"",
             [&](C& c) {
               c.on_windows = false;
               c.zip = 1;
               c.gbak_mode = "b:termparent+grow3000+mark";
               c.exit_code = 128 + 15;
               c.steps = {"      Error for save : exit code 143", "   Delete: {B}",
                          "   Stopped: signal 15 - not run: restore, ZIP"};
               c.more = [](const Sandbox&, const RunResult&, const std::string& base) {
                 EXPECT_FALSE(PathExists(base + ".end"));  // gbak never got to its end
               };
             }),
      Row<C>("3. the program killed: its tool wrote on", [&](C& c) {
        c.zip = 1;
        c.gbak_mode = "b:killparent+grow2000+mark+pid";
        c.exit_code = killed;
        c.report_checked = false;
        c.more = [](const Sandbox& box, const RunResult&, const std::string&) {
          // The tool is gone; had it lived on, it would have noted its end.
          EXPECT_TRUE(ProcessesLeft(box.gbak + ".pids").empty());
          for (const auto& entry : std::filesystem::directory_iterator(box.out)) {
            EXPECT_NE(entry.path().extension(), ".end") << entry.path();
          }
        };
      }),
      Row<C>("4. the console fails during the restore check: the run ended inside the step",
             [&](C& c) {
               c.del = 1;
               c.zip = 1;
               c.gbak_mode = "c:fail+sleep1000";
               c.launch = Launch::kOutputClosedAtRestore;
               c.exit_code = 1;
               c.report_checked = false;
               c.left = {"{B}"};
               c.more = [file_b, restore](const Sandbox&, const RunResult&,
                                          const std::string& base) {
                 // The rest of the report, up to its closing block, is in the log.
                 std::string ignored;
                 EXPECT_EQ(ReportLines(ReadFileBytes(base + ".log"), ignored),
                           ExpectedLog({file_b, restore, "      Error for restore : exit code 3",
                                        "   Delete: {R}",
                                        "   Stopped: console - not run: ZIP, delete"},
                                       base));
               };
             }),
      Row<C>("5. a tool leaves a child writing to its output: the run waited for the child",
             [&](C& c) {
               c.gbak_mode = "b:child20000";
               c.steps = {file_b, restore, file_r};
               c.left = {"{B}", "{R}"};
               // On Windows the child is in the tool's job, whose leftovers are
               // ended and said (a pid of its own in the report).
               c.report_checked = !kWindows;
               c.more = [](const Sandbox&, const RunResult& run, const std::string& base) {
                 EXPECT_NE(ReadFileBytes(base + ".child"), "time over\n");
                 if (kWindows) {
                   EXPECT_TRUE(std::regex_search(
                       run.output, std::regex("\n      Warning: gbak left process [0-9]+ behind - "
                                              "ended\r\n      file: ")))
                       << run.output;
                 }
               };
             }),
      Row<C>("6. the restore's output while the archiver runs: held in memory without a bound",
             [&](C& c) {
               c.zip = 1;
               c.gbak_mode = "c:print30000";
               c.zip_mode = "zip:sleep1500";
               c.steps = all;
               c.left = {"{B}", "{R}"};
               c.archiver_called = true;
               c.more = [](const Sandbox&, const RunResult& run, const std::string& base) {
                 // Every held line comes out once, in its order, after the restore's
                 // line, on the console and in the log.
                 for (const std::string& text : {run.output, ReadFileBytes(base + ".log")}) {
                   const std::vector<std::string> lines = Lines(text);
                   auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                     return line.rfind("   Restore: ", 0) == 0;
                   });
                   ASSERT_NE(at, lines.end());
                   at = std::find_if(at, lines.end(), [](const std::string& line) {
                     return line.rfind("stand-in: line ", 0) == 0;
                   });
                   for (int i = 1; i <= 30000; ++i, ++at) {
                     char number[32];
                     std::snprintf(number, sizeof number, "stand-in: line %06d ", i);
                     ASSERT_TRUE(at != lines.end() && at->rfind(number, 0) == 0) << i;
                   }
                 }
               };
             }),
      Row<C>("7. a tool line of exactly 1 MiB: an empty line followed it", [&](C& c) {
        c.restore = 0;
        c.gbak_mode = "b:line1m";
        c.report_checked = false;
        c.steps = {file_b};
        c.left = {"{B}"};
        c.more = [](const Sandbox&, const RunResult& run, const std::string& base) {
          for (const std::string& text : {run.output, ReadFileBytes(base + ".log")}) {
            std::vector<std::string> lines = Lines(text);
            if (lines.front().empty()) lines.erase(lines.begin());  // the console's first
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string()), 0);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(1 << 20, 'x')), 1);
          }
        };
      }),
      Row<C>("8. the last archiving of the log fails: it went untold, and the run ended with exit "
             "code 0",
             [&](C& c) {
               c.restore = 0;
               c.del = 1;
               c.zip = 1;
               c.zip_mode = "zip:fail";
               c.exit_code = 3;
               c.steps = {file_b};
               c.after = {"      Error for ZIP: exit code 3"};
               c.left = {"{B}"};
               c.archiver_called = true;
             }),
      Row<C>("9. a bare tool name: the gate checked one gbak and the run started another",
             [&](C& c) {
               c.restore = 0;
               c.launch = Launch::kToolByBareNameElsewhere;
               c.steps = {file_b};
               c.left = {"{B}"};
               c.more = [](const Sandbox& box, const RunResult&, const std::string&) {
                 EXPECT_EQ(Lines(ReadFileBytes(box.dir.Join("work") + kSep + ExeName("gbak") +
                                               ".calls"))
                               .size(),
                           1u);
                 EXPECT_FALSE(PathExists(box.gbak + ".calls"));
               };
             }),
  };
  for (const FaultCase& c : cases) {
    if (kWindows && !c.on_windows) continue;
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetRunnableTask(c.restore, c.del, c.zip);
    box.SetMode(box.gbak, c.gbak_mode);
    box.SetMode(box.zip, c.zip_mode);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    const RunResult run = Launched(box, c.launch);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    std::string base;
    const std::vector<std::string> report = ReportLines(run.output, base);
    if (base.empty()) {
      // A killed program may not have reported; its log names the run.
      for (const auto& entry : std::filesystem::directory_iterator(box.out)) {
        if (entry.path().extension() == ".log") base = entry.path().string();
      }
      if (!base.empty()) base.resize(base.size() - 4);
    }
    ASSERT_FALSE(base.empty()) << run.output;
    if (c.report_checked) {
      EXPECT_EQ(report, ExpectedReport(c.steps, base, c.after));
      std::string ignored;
      EXPECT_EQ(ReportLines(ReadFileBytes(base + ".log"), ignored), ExpectedLog(c.steps, base));
    }
    if (c.exit_code != killed) {
      for (const char* name : {"{B}", "{R}"}) {
        const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
        EXPECT_EQ(PathExists(Expand(name, base)), kept) << name;
      }
      EXPECT_EQ(PathExists(box.zip + ".calls"), c.archiver_called);
    }
    if (c.more) c.more(box, run, base);
    // A child left behind ends before its folder goes.
    if (c.gbak_mode.find("child") != std::string::npos) AwaitFile(base + ".child");
  }
}

// What became of a run and of the task's older runs when a file operation
// failed or the run was cut short. The failures come from the fault seam:
// the sandbox runs vorta_lemsk_faults, which fails what VL_FAIL names.
struct RecordFault {
  const char* name = "";
  bool on_windows = true;
  int older = 1;        // good runs of the task made before, oldest first
  bool forged = false;  // a run's files and log in the program's format, in no record
  int keep = 1;
  std::string fail;  // VL_FAIL for the run
  std::string gbak_mode;
  Launch launch = Launch::kPlain;
  int exit_code = 0;    // with ExitCodes=1
  std::string verdict;  // of the run in the record: its last line
  std::string reason;
  std::vector<bool> older_left = {true};  // which older runs are still there, oldest first
  std::string console;  // a line the console shows ("" for none); {L} the log, {RUNS} the record
};

// The last record line of the run `base`.
RunRecordEntry RecordOf(const Sandbox& box, const std::string& base) {
  for (const RunRecordEntry& entry : ReadRunRecords(box.dir.Join("vorta_lemsk.runs"))) {
    if (entry.folder + entry.base_name == base) return entry;
  }
  return RunRecordEntry();
}

std::string BaseOfReport(const std::string& output) {
  std::string base;
  ReportLines(output, base);
  return base;
}

TEST(FaultTable, ARunIsGoodOnlyWhenAllItDidIsKnownAndOlderRunsGoOnlyThen) {
  using C = RecordFault;
  const std::vector<RecordFault> cases = {
      Row<C>("a line that did not reach the log: not good, older runs stay", [](C& c) {
        c.fail = "append:6:.log";
        c.exit_code = 3;
        c.verdict = "failed";
        c.reason = "log incomplete";
        c.console = "      Error: write file {L}" + kDiskFull;
      }),
      // The record takes the started line, one after the save and one after
      // the restore check with the files they made, then the verdict.
      Row<C>("the verdict did not reach the record: the run counts for nothing, Keep does not "
             "run",
             [](C& c) {
               c.fail = "append:4:.runs";
               c.exit_code = 3;
               c.verdict = "running";
               c.console = "      Error: write file {RUNS}" + kDiskFull;
             }),
      Row<C>("the verdict's sync failed: the same", [](C& c) {
        c.fail = "sync:4:.runs";
        c.exit_code = 3;
        c.verdict = "running";
        c.console = "      Error: write file {RUNS}" + kDiskFull;
      }),
      Row<C>("the line of the save's file did not reach the record: not good, older runs stay",
             [](C& c) {
               c.fail = "append:2:.runs";
               c.exit_code = 3;
               c.verdict = "failed";
               c.reason = "record incomplete";
               c.console = "      Error: write file {RUNS}" + kDiskFull;
             }),
      Row<C>("the started line did not reach the record: not good, older runs stay", [](C& c) {
        c.fail = "append:1:.runs";
        c.exit_code = 3;
        c.verdict = "failed";
        c.reason = "record incomplete";
        c.console = "      Error: write file {RUNS}" + kDiskFull;
      }),
      Row<C>("the console closed during the restore check that then succeeded: stopped, older "
             "runs stay",
             [](C& c) {
               c.gbak_mode = "c:sleep1000";
               c.launch = Launch::kOutputClosedAtRestore;
               c.exit_code = 1;
               c.verdict = "stopped";
               c.reason = "console";
             }),
      Row<C>("a stop while the save ends well: stopped, older runs stay", [](C& c) {
        c.gbak_mode = "b:termparent";
        c.exit_code = static_cast<int>(kStopCode);
        c.verdict = "stopped";
        c.reason = kStopReason;
      }),
      Row<C>("a forged run of the same account: never counted, never removed", [](C& c) {
        c.older = 2;
        c.forged = true;
        c.keep = 2;
        c.verdict = "good";
        c.older_left = {false, true};
      }),
  };
  for (const RecordFault& c : cases) {
    if (kWindows && !c.on_windows) continue;
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.UseFaultsProgram();
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    box.SetRunnableTask(1, 0, 0);
    std::vector<std::string> older;
    for (int i = 0; i < c.older; ++i) older.push_back(BaseOfReport(box.Run({"T"}).output));
    box.SetRunnableTask(1, 0, 0, "Keep=" + std::to_string(c.keep) + "\n");
    const std::string forged = box.out + "sales_20200101000000_arc";
    if (c.forged) {
      WriteFileBytes(forged, "stand-in output\n");
      WriteFileBytes(forged + ".gdb", "stand-in output\n");
      WriteFileBytes(
          forged + ".log",
          Crlf("-------------------------------------\nStart date: 01.01.2020 02:30:00\n"
               "Task: T\n   Save: " +
               std::string(kSandboxDb) + " -> " + forged + "\n      file: " + forged +
               " size=16\n   Restore: " + forged + " -> " + forged + ".gdb\n      file: " + forged +
               ".gdb size=16\nFinish date: "
               "01.01.2020 02:31:07\n-------------------------------------\n"));
    }
    box.SetMode(box.gbak, c.gbak_mode);
    RunResult run;
    {
      ScopedEnv fail("VL_FAIL", c.fail);
      run = Launched(box, c.launch);
    }
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const std::string base = BaseOfReport(run.output);
    ASSERT_FALSE(base.empty()) << run.output;
    const RunRecordEntry entry = RecordOf(box, base);
    EXPECT_EQ(RunVerdictText(entry.verdict), c.verdict);
    EXPECT_EQ(entry.reason, c.reason);
    if (!c.console.empty()) {
      std::string line = c.console;
      const std::string runs = box.dir.Join("vorta_lemsk.runs");
      line.replace(line.find('{'), line.find('}') - line.find('{') + 1,
                   line.find("{L}") != std::string::npos ? base + ".log" : runs);
      const std::vector<std::string> lines = Lines(run.output);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << run.output;
    }
    for (size_t i = 0; i < older.size(); ++i) {
      for (const char* suffix : {"", ".gdb", ".log"}) {
        EXPECT_EQ(PathExists(older[i] + suffix), c.older_left[i]) << older[i] << suffix;
      }
    }
    if (c.forged) {
      for (const char* suffix : {"", ".gdb", ".log"}) {
        EXPECT_TRUE(PathExists(forged + suffix)) << suffix;
      }
    }
  }
}

// Another process holds the record's lock past its time (30 s; the seam
// shortens it to 0.3 s): the run says so and counts for nothing, its files
// stay, and --list says the record is busy; neither waits for ever.
TEST(FaultTable, ARecordLockHeldPastItsTimeEndsEveryWait) {
  Sandbox box;
  box.UseFaultsProgram();
  WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
  box.SetRunnableTask(0, 0, 0);
  const std::string record = box.dir.Join("vorta_lemsk.runs");
  ASSERT_EQ(box.Run({"T"}).exit_code, 0);
  const std::string before = ReadFileBytes(record);
  // The holder is a replace of this process whose edit waits.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    ReplaceLockedFile(record, [&](const std::string& bytes) {
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return bytes;
    });
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RunResult run;
  RunResult list;
  {
    ScopedEnv fail("VL_FAIL", "wait:100");
    run = box.Run({"T"});
    list = box.Run({"--list"});
  }
  release = true;
  holder.join();
  EXPECT_EQ(run.exit_code, 3) << run.output;
  EXPECT_NE(run.output.find("      Error: write file " + record + " - busy" + kNl),
            std::string::npos)
      << run.output;
  const std::string base = BaseOfReport(run.output);
  ASSERT_FALSE(base.empty()) << run.output;
  EXPECT_TRUE(PathExists(base)) << "its files stay";
  EXPECT_TRUE(PathExists(base + ".log"));
  EXPECT_EQ(ReadFileBytes(record), before) << "never recorded, never counted";
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(list.output, Console({"Error: read file " + record + " - busy"}));
}

// A stop that comes while Keep removes an older run: that run goes whole,
// with its "removed" line, no further one is touched, the run stays good,
// and the program then ends by the stop.
TEST(FaultTable, AStopDuringKeepEndsItBetweenTwoRuns) {
  Sandbox box;
  box.UseFaultsProgram();
  box.SetRunnableTask(1, 0, 0);
  const std::string first = BaseOfReport(box.Run({"T"}).output);
  const std::string second = BaseOfReport(box.Run({"T"}).output);
  box.SetRunnableTask(1, 0, 0, "Keep=1\n");
  RunResult run;
  {
    // The first deletion of a restored database is Keep's, of the oldest
    // run, amid its files (Windows deletes its drive probe's file before).
    ScopedEnv fail("VL_FAIL", "delete:1:.gdb");
    ScopedEnv stop("VL_FAIL_SIGNAL", std::to_string(kStopNumber));
    run = box.Run({"T"});
  }
  EXPECT_EQ(run.exit_code, static_cast<int>(kStopCode)) << run.output;
  const std::string base = BaseOfReport(run.output);
  EXPECT_EQ(RecordOf(box, base).verdict, RunVerdict::kGood);
  EXPECT_EQ(RecordOf(box, first).verdict, RunVerdict::kRemoved);
  EXPECT_EQ(RecordOf(box, second).verdict, RunVerdict::kGood);
  for (const char* suffix : {"", ".gdb", ".log"}) {
    EXPECT_FALSE(PathExists(first + suffix)) << suffix;
    EXPECT_TRUE(PathExists(second + suffix)) << suffix;
    EXPECT_TRUE(PathExists(base + suffix)) << suffix;
  }
}

// The code the task's metrics file in `folder` gives as its exit code; -1
// when it gives none.
long long MetricsExitCode(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    for (const std::string& line : Lines(ReadFileBytes(entry.path().string()))) {
      if (line.rfind("vorta_lemsk_last_run_exit_code{", 0) == 0) {
        return std::stoll(line.substr(line.rfind(' ') + 1));
      }
    }
  }
  return -1;
}

// A stop, wherever it comes: the process ends with the stop's code, and
// the record and the metrics give that same code. (A tool sends the stop
// to the program, or it is raised in the program.)
TEST(FaultTable, AStoppedRunGivesOneCodeEverywhere) {
  struct StopRow {
    const char* name;
    const char* gbak_mode;
    const char* zip_mode;
    const char* fail;  // VL_FAIL with VL_FAIL_SIGNAL=kStopNumber
    int keep;
    RunVerdict verdict;
  };
  const StopRow rows[] = {
      {"during the save", "b:termparent", "", "", 0, RunVerdict::kStopped},
      {"during the restore check", "c:termparent", "", "", 0, RunVerdict::kStopped},
      {"during the archiving", "", "zip1:termparent", "", 0, RunVerdict::kStopped},
      {"during Keep: the run stays good", "", "", "delete:1:.gdb", 1, RunVerdict::kGood},
  };
  for (const StopRow& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    box.UseFaultsProgram();
    const std::string metrics = box.dir.Join("metrics");
    std::filesystem::create_directory(metrics);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nMetricsDir=" + metrics + "\r\n");
    box.SetRunnableTask(1, 0, 1);
    // An older run for Keep to remove.
    if (row.keep > 0) box.Run({"T"});
    box.SetRunnableTask(1, 0, 1, "Keep=" + std::to_string(row.keep) + "\n");
    box.SetMode(box.gbak, row.gbak_mode);
    box.SetMode(box.zip, row.zip_mode);
    RunResult run;
    {
      ScopedEnv fail("VL_FAIL", row.fail);
      ScopedEnv stop("VL_FAIL_SIGNAL", *row.fail != '\0' ? std::to_string(kStopNumber) : "");
      run = box.Run({"T"});
    }
    EXPECT_EQ(run.exit_code, static_cast<int>(kStopCode)) << run.output;
    const RunRecordEntry entry = RecordOf(box, BaseOfReport(run.output));
    EXPECT_EQ(entry.verdict, row.verdict);
    EXPECT_EQ(entry.reason, kStopReason);
    EXPECT_EQ(entry.exit_code, kStopCode);
    EXPECT_EQ(MetricsExitCode(metrics), kStopCode);
  }
}

// A stop during a restore's gbak -c that then fails: gbak is judged, what
// it wrote at the target goes, the private folder goes, the record says the restore failed
// by the stop, and the process ends with the stop's code.
TEST(FaultTable, AStopDuringARestoreLeavesNeitherTheTargetNorItsFolder) {
  Sandbox box;
  WriteFileBytes(box.cfg, "[Run]\r\nArchiver=builtin\r\n");
  box.SetRunnableTask(1, 0, 1);
  ASSERT_EQ(box.Run({"T"}).exit_code, 0);
  // gbak writes, the stop comes, and gbak fails.
  box.SetMode(box.gbak, "c:fail1+termparent");
  const std::string target = box.dir.Join("restored.fdb");
  const RunResult restored = box.Run({"--restore", "T", target});
  EXPECT_EQ(restored.exit_code, static_cast<int>(kStopCode)) << restored.output;
  EXPECT_FALSE(PathExists(target)) << restored.output;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".vorta_lemsk-restore-"), std::string::npos);
  }
  EXPECT_NE(ReadFileBytes(box.dir.Join("vorta_lemsk.runs"))
                .find("\tevent=restore\tresult=failed\treason=" + kStopReason + "\t"),
            std::string::npos);
}

// Every start is offered to the record, and a record that does not take it
// is said on the console: a refusal keeps its code, and a start that fails
// on the settings file is recorded as refused, with the error, and told to
// the monitor.
TEST(FaultTable, ARecordThatTakesNoLineIsSaid) {
  Sandbox box;
  box.UseFaultsProgram();
  const std::string metrics = box.dir.Join("metrics");
  std::filesystem::create_directory(metrics);
  WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nMetricsDir=" + metrics + "\r\n");
  const std::string runs = box.dir.Join("vorta_lemsk.runs");

  box.SetTask("Active=0\n");
  RunResult run;
  {
    ScopedEnv fail("VL_FAIL", "append:1:.runs");
    run = box.Run({"T"});
  }
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("      Error: write file " + runs + kDiskFull + kNl), std::string::npos)
      << run.output;
  EXPECT_TRUE(ReadRunRecords(runs).empty());
  EXPECT_EQ(MetricsExitCode(metrics), 2);

  // A folder in the settings file's place refuses every write.
  std::filesystem::remove(box.ini);
  std::filesystem::create_directory(box.ini);
  run = box.Run({"T"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::vector<RunRecordEntry> records = ReadRunRecords(runs);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].task, "T");
  EXPECT_EQ(records[0].verdict, RunVerdict::kRefused);
  EXPECT_EQ(records[0].reason, "Unable to write to " + box.ini);
  EXPECT_EQ(records[0].exit_code, 1);
  EXPECT_EQ(MetricsExitCode(metrics), 1);
}

// A deletion that fails during Keep: reported, the run stays listed in the
// record with its log, and a later run removes the rest.
TEST(FaultTable, AFailedRemovalIsTriedAgainByALaterRun) {
  Sandbox box;
  box.UseFaultsProgram();
  box.SetRunnableTask(1, 0, 1);
  WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
  const std::string first = BaseOfReport(box.Run({"T"}).output);
  const std::string second = BaseOfReport(box.Run({"T"}).output);
  box.SetRunnableTask(1, 0, 1, "Keep=1\n");
  RunResult run;
  {
    // The first run's restored database. (The Windows drive probe deletes
    // files of its own.)
    ScopedEnv fail("VL_FAIL", "delete:1:.gdb");
    run = box.Run({"T"});
  }
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto deletions = [](const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(output)) {
      if (line.find("Delete: ") != std::string::npos ||
          line.find("delete file") != std::string::npos)
        lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(
      deletions(run.output),
      (std::vector<std::string>{"   Delete: " + first, "   Delete: " + first + ".gdb",
                                "      Error: delete file " + first + ".gdb" + kRefused,
                                "   Delete: " + first + ".zip", "   Delete: " + second,
                                "   Delete: " + second + ".gdb", "   Delete: " + second + ".zip",
                                "   Delete: " + second + ".log"}))
      << run.output;
  EXPECT_TRUE(PathExists(first + ".gdb"));
  EXPECT_TRUE(PathExists(first + ".log"));
  EXPECT_EQ(RecordOf(box, first).verdict, RunVerdict::kGood);
  EXPECT_EQ(RecordOf(box, second).verdict, RunVerdict::kRemoved);

  const RunResult later = box.Run({"T"});
  const std::string third = BaseOfReport(run.output);
  EXPECT_EQ(
      deletions(later.output),
      (std::vector<std::string>{"   Delete: " + first + ".gdb", "   Delete: " + first + ".log",
                                "   Delete: " + third, "   Delete: " + third + ".gdb",
                                "   Delete: " + third + ".zip", "   Delete: " + third + ".log"}))
      << later.output;
  EXPECT_EQ(RecordOf(box, first).verdict, RunVerdict::kRemoved);
}

// 10. The password stood on gbak's command line, which any account reads
// (/proc/PID/cmdline, the process list) while gbak runs; an ISC_PASSWORD
// that the program was started with reached the archiver as well.
TEST(FaultTable, ThePasswordIsOnNoCommandLineAndInGbaksEnvironmentOnly) {
  Sandbox box;
  box.SetRunnableTask(1, 0, 1);
  const std::string password = "pass word 7";
  WriteSettingText(box.ini, "T", "Password", password);
  const ScopedEnv inherited("ISC_PASSWORD", "inherited");
  const RunResult run = box.Run({"T"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::string base;
  const std::vector<std::string> report = ReportLines(run.output, base);
  EXPECT_EQ(report, ExpectedReport(kRestoreAndZipSteps, base));
  ASSERT_EQ(box.Calls(box.gbak).size(), 2u);
  ASSERT_EQ(box.Calls(box.zip).size(), 3u);
  for (const std::string& tool : {box.gbak, box.zip}) {
    for (const std::string& call : box.Calls(tool)) {
      EXPECT_EQ(call.find(password), std::string::npos) << call;
    }
  }
  EXPECT_EQ(box.Environments(box.gbak), std::vector<std::string>(2, "ISC_PASSWORD=" + password));
  EXPECT_EQ(box.Environments(box.zip), std::vector<std::string>(3, "no ISC_PASSWORD"));
  EXPECT_EQ(run.output.find(password), std::string::npos);
}

// 11. A link planted at the name of a file the next run makes counted as
// a free name, and gbak or the archiver wrote wherever it pointed; one at
// the log's name left the run without a log. Whatever stands at any of a
// run's four names, the run passes over it (Windows: a folder, since a
// link there needs a privilege).
TEST(FaultTable, ALinkAtTheNextRunsNamesIsPassedOver) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"", ".gdb", ".zip", ".log"}) {
    SCOPED_TRACE(std::string("at ") + suffix);
    Sandbox box;
    box.SetRunnableTask(1, 0, 1);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    const std::string target = box.dir.Join("target");
    // Every name the run may take in the next seconds.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> planted;
    for (std::time_t t = now - 2; t <= now + 10; ++t) {
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", std::localtime(&t));
      planted.push_back(box.out + "sales_" + stamp + "_arc" + suffix);
      if (kWindows) {
        fs::create_directory(planted.back());
      } else {
        fs::create_symlink(target, planted.back());
      }
    }
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string base;
    const std::vector<std::string> report = ReportLines(run.output, base);
    EXPECT_EQ(report, ExpectedReport(kRestoreAndZipSteps, base));
    EXPECT_EQ(base.substr(base.size() - 8), "_arc-001") << base;
    std::string ignored;
    EXPECT_EQ(ReportLines(ReadFileBytes(base + ".log"), ignored),
              ExpectedLog(kRestoreAndZipSteps, base));
    EXPECT_FALSE(PathExists(target));
    for (const std::string& name : planted) {
      EXPECT_TRUE(kWindows ? fs::is_directory(name) : fs::is_symlink(name)) << name;
    }
  }
}


// Copies an administrator keeps beside the record and the settings file,
// of any name, outlive runs and a prune killed before its rename; only
// that prune's own hidden, marked new record is removed, by the next run.
TEST(FaultTable, OnlyTheProgramsOwnLeftoversBesideTheRecordGo) {
  if (kWindows) GTEST_SKIP() << "SIGKILL raised in the program: POSIX";
  Sandbox box;
  box.UseFaultsProgram();
  box.SetRunnableTask(0, 0, 0, "Keep=1\n");
  const std::string runs = box.dir.Join("vorta_lemsk.runs");
  // Enough removed runs for the next Keep to prune the record.
  std::string forged;
  for (int i = 0; i < 64; ++i) {
    forged += "task=T\tstamp=20200101000000\tverdict=removed\tfolder=" + box.out +
              "\tbase=f" + std::to_string(i) + "_arc\r\n";
  }
  WriteFileBytes(runs, forged);
  std::vector<std::string> copies;
  for (const char* end : {".backup", ".before", ".202612", ".manual", ".Ab3dE9", ".new"}) {
    copies.push_back(runs + end);
    copies.push_back(box.ini + end);
  }
  for (const std::string& copy : copies) WriteFileBytes(copy, "an administrator's copy");
  box.Run({"T"});
  {
    ScopedEnv fail("VL_FAIL", "rename:1:.runs");
    ScopedEnv kill("VL_FAIL_SIGNAL", "9");
    const RunResult killed = box.Run({"T"});
    ASSERT_NE(killed.exit_code, 0) << killed.output;
  }
  const auto leftovers = [&box] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(box.dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".vorta_lemsk.runs.vl-new.", 0) == 0) found.push_back(name);
    }
    return found;
  };
  EXPECT_EQ(leftovers().size(), 1u);
  for (int i = 0; i < 4; ++i) box.Run({"T"});
  EXPECT_TRUE(leftovers().empty());
  for (const std::string& copy : copies) {
    EXPECT_EQ(ReadFileBytes(copy), "an administrator's copy") << copy;
  }
}


// A run killed at any moment (SIGKILL at one of its file operations) is
// taken for killed by the next run of its task, which holds the task's
// lock: --list shows it with its files, --check names it, and Keep removes
// the files it recorded as it removes a failed run's. A file it had not
// recorded yet, or one put at its name by hand, stays.
TEST(FaultTable, AKilledRunIsListedAndRemovedByTheNextKeep) {
  if (kWindows) GTEST_SKIP() << "SIGKILL raised in the program: POSIX";
  struct KillRow {
    const char* fail;
    bool by_hand;  // the backup replaced by a file of the administrator's after the kill
    std::vector<std::string> stays;  // the files of the killed run Keep leaves
  };
  // With Restore the record takes the started line, one line after the
  // save and one after the restore check with the files they made, then the
  // verdict. A kill at one of these lines leaves the file of the step before
  // unrecorded: it stays, and so does the log that tells what it is.
  const KillRow rows[] = {
      {"append:3:.log", false, {}},  // the opening block
      {"append:2:.runs", false, {"", ".log"}},
      {"append:3:.runs", false, {".gdb", ".log"}},
      {"append:4:.runs", false, {}},
      {"append:4:.runs", true, {"", ".log"}},
  };
  for (const KillRow& row : rows) {
    SCOPED_TRACE(row.fail);
    Sandbox box;
    box.UseFaultsProgram();
    box.SetRunnableTask(1, 0, 0);
    {
      ScopedEnv fail("VL_FAIL", row.fail);
      ScopedEnv kill("VL_FAIL_SIGNAL", "9");
      const RunResult killed = box.Run({"T"});
      ASSERT_NE(killed.exit_code, 0) << killed.output;
    }
    const std::string runs_path = box.dir.Join("vorta_lemsk.runs");
    std::vector<RunRecordEntry> runs = ReadRunRecords(runs_path);
    ASSERT_EQ(runs.size(), 1u);
    const std::string base = runs[0].folder + runs[0].base_name;
    const std::vector<std::string> suffixes = {"", ".gdb", ".log"};
    if (row.by_hand) {
      std::filesystem::remove(base);
      WriteFileBytes(base, "the administrator's own file\n");
    }
    // A run of the task with nothing to remove: the killed one is listed.
    const RunResult good = box.Run({"T"});
    ASSERT_EQ(good.exit_code, 0) << good.output;
    runs = ReadRunRecords(runs_path);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].verdict, RunVerdict::kKilled);
    const RunResult list = box.Run({"--list", "T"});
    const std::vector<std::string> lines = Lines(list.output);
    ASSERT_GE(lines.size(), 2u) << list.output;
    const std::string log_line = "   " + base + ".log  ";
    const auto log_listed = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(log_line, 0) == 0;
    });
    ASSERT_NE(log_listed, lines.end()) << list.output;
    EXPECT_EQ(log_listed->find("gone"), std::string::npos) << list.output;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("killed  ", 0) == 0; }),
              lines.end())
        << list.output;
    const RunResult check = box.Run({"--check", "T"});
    EXPECT_NE(check.output.find("Killed: the run of "), std::string::npos) << check.output;

    box.SetRunnableTask(1, 0, 0, "Keep=1\n");
    const RunResult keep = box.Run({"T"});
    ASSERT_EQ(keep.exit_code, 0) << keep.output;
    for (const std::string& suffix : suffixes) {
      const bool stays = std::find(row.stays.begin(), row.stays.end(), suffix) != row.stays.end();
      EXPECT_EQ(PathExists(base + suffix), stays) << suffix << "\n" << keep.output;
    }
    if (row.by_hand) {
      EXPECT_EQ(ReadFileBytes(base), "the administrator's own file\n");
    }
    runs = ReadRunRecords(runs_path);
    EXPECT_EQ(runs[0].verdict, row.stays.empty() ? RunVerdict::kRemoved : RunVerdict::kKilled);
  }
}

// A tool's descendant that left its process group (setsid) or became a
// daemon is ended once the step ends, after a good run and after a stop,
// and said on the console and in the log. On Windows the child is a plain
// one, left in the tool's job, and a stop's console event reaches it itself.
TEST(FaultTable, NothingAToolLeftBehindOutlivesItsStep) {
  struct Left {
    const char* mode;
    int exit_code;
    bool on_windows;
  };
  const Left rows[] = {
      {"b:setsid", 0, true},
      {"b:daemon", 0, false},
      {"c:setsid+termparent", static_cast<int>(kStopCode), false},
  };
  for (const Left& row : rows) {
    if (kWindows && !row.on_windows) continue;
    SCOPED_TRACE(row.mode);
    Sandbox box;
    box.SetRunnableTask(1, 0, 0);
    box.SetMode(box.gbak, row.mode);
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    const std::vector<std::string> pids = Lines(ReadFileBytes(box.gbak + ".pids"));
    ASSERT_EQ(pids.size(), 1u) << run.output;
    EXPECT_TRUE(ProcessesLeft(box.gbak + ".pids").empty());
    const std::string line = "      Warning: gbak left process " + pids[0] + " behind - ended";
    EXPECT_NE(run.output.find(line + kNl), std::string::npos) << run.output;
    EXPECT_NE(ReadFileBytes(BaseOfReport(run.output) + ".log").find(line + "\r\n"),
              std::string::npos);
  }
}

}  // namespace
