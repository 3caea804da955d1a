// Black-box tests: the built program runs in a temporary folder of its own,
// with its own settings file and, where a task runs, the stand-in tool in
// place of gbak and the archiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_record.h"
#include "sandbox.h"
#include "settings.h"
#include "test_support.h"

namespace {

class ProgramTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return box_.Run(args, input);
  }
  std::string Ini() const { return ReadFileBytes(ini_); }
  void SetIni(const std::string& text) { box_.SetIni(text); }
  std::string Read(const std::string& section, const std::string& key) const {
    return ReadSettingText(ini_, section, key, "<missing>");
  }

  Sandbox box_;
  const TempDir& dir_ = box_.dir;
  const std::string& exe_ = box_.exe;
  const std::string& ini_ = box_.ini;
};

std::size_t FileCount(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// A JSON value as --list --json prints it, parsed back strictly.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool flag = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  const Json& operator[](const std::string& key) const { return members.at(key); }
  const Json& operator[](std::size_t i) const { return items.at(i); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  // The whole text as one value; false for anything else.
  bool Read(Json& value) {
    if (!Value(value)) return false;
    Blanks();
    return at_ == text_.size();
  }

 private:
  void Blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Take(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool String(std::string& out) {
    if (!Take("\"")) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char ch = text_[at_++];
      if (static_cast<unsigned char>(ch) < 0x20) return false;
      if (ch == '\\') {
        if (at_ >= text_.size()) return false;
        ch = text_[at_++];
        if (ch == 'u') {
          if (at_ + 4 > text_.size()) return false;
          ch = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
          at_ += 4;
        } else if (ch == 'n') {
          ch = '\n';
        } else if (ch == 't') {
          ch = '\t';
        } else if (ch != '"' && ch != '\\' && ch != '/') {
          return false;
        }
      }
      out += ch;
    }
    return Take("\"");
  }
  bool Value(Json& value) {
    Blanks();
    if (Take("null")) return true;
    if (Take("true") || Take("false")) {
      value.kind = Json::kBool;
      value.flag = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return true;
    }
    if (at_ < text_.size() && text_[at_] == '"') {
      value.kind = Json::kString;
      return String(value.text);
    }
    if (Take("[")) {
      value.kind = Json::kArray;
      Blanks();
      if (Take("]")) return true;
      do {
        value.items.emplace_back();
        if (!Value(value.items.back())) return false;
        Blanks();
      } while (Take(","));
      return Take("]");
    }
    if (Take("{")) {
      value.kind = Json::kObject;
      Blanks();
      if (Take("}")) return true;
      do {
        Blanks();
        std::string key;
        if (!String(key)) return false;
        Blanks();
        if (!Take(":") || !Value(value.members[key])) return false;
        Blanks();
      } while (Take(","));
      return Take("}");
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '-' || text_[at_] == '.')) {
      ++at_;
    }
    if (at_ == start) return false;
    value.kind = Json::kNumber;
    value.number = std::stod(text_.substr(start, at_ - start));
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// The "EXEC_last" value differs from run to run.
std::string MaskExecLast(std::string ini) {
  return std::regex_replace(ini, std::regex("EXEC_last=[^\r\n]*"), "EXEC_last=*");
}

std::string AboutAndCommon(const std::string& exe) {
  return std::string("[ABOUT]\n") + "PRG=" + (kWindows ? "vorta_lemsk.exe" : "vorta_lemsk") +
         "\n"
         "Version=1.00  (27.04.2006)\n"
         "Status=Freeware\n"
         "Author=Kelvatorn\n"
         "(c)=2006 Kelvatorn\n"
         "http://=vorta-lemsk.example.org\n"
         "NameEXE=" +
         exe +
         "\n"
         "EXEC_last=*\n"
         "[COMMON]\n" +
         (kWindows
              ? "fullName_gbak_exe=C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe\n"
                "fullName_wzzip_exe=C:\\Program Files\\WinZip\\WZZIP.EXE\n"
              : "fullName_gbak_exe=/usr/bin/gbak\n"
                "fullName_wzzip_exe=/usr/bin/zip\n");
}

const std::string kTemplate =
    std::string("[Example_Task]\n") + "Active=1\n" +
    "NameDB_full=" + (kWindows ? "localhost:C:\\MyDir\\MyDB.gdb" : "localhost:/MyDir/MyDB.gdb") +
    "\nNameDir_dest=\nUser=\nPassword=\nfn_prefx=\nRestore=1\nZIP=0\n"
    "DelTmpFile=0\n";

const std::string kUsage =
    Console({"", "Execution : ", "   vorta_lemsk NameTask", "     set in INI-file"});

TEST_F(ProgramTest, UsageOnAMissingSettingsFileWritesAllThreeSectionsInOrder) {
  const RunResult run = Run({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kUsage);
  EXPECT_EQ(MaskExecLast(Ini()), Crlf(AboutAndCommon(exe_) + kTemplate));
  EXPECT_NE(Read("ABOUT", "EXEC_last"), "");
}

TEST_F(ProgramTest, UsageOverwritesTheTemplateAndKeepsEverythingElse) {
  SetIni(
      "; operator's notes\n"
      "[Nightly]\n"
      "Active=1\n"
      "\n"
      "[Example_Task]\n"
      "Active=0\n"
      "Extra=keep me\n"
      "ZIP=1\n");
  const RunResult run = Run({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kUsage);
  const std::string ini = Ini();
  EXPECT_EQ(ini.substr(0, 20), "; operator's notes\r\n");
  EXPECT_NE(ini.find("[Nightly]\r\nActive=1\r\n"), std::string::npos) << ini;
  EXPECT_EQ(Read("Example_Task", "Active"), "1");
  EXPECT_EQ(Read("Example_Task", "ZIP"), "0");
  EXPECT_EQ(Read("Example_Task", "Extra"), "keep me");
  EXPECT_EQ(Read("Example_Task", "DelTmpFile"), "0");
  EXPECT_EQ(
      Read("COMMON", "fullName_gbak_exe"),
      kWindows ? "C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe" : "/usr/bin/gbak");
}

TEST_F(ProgramTest, ToolPathsAreKeptTrimmedAndAnEmptyOneStaysEmpty) {
  SetIni("[COMMON]\nfullName_gbak_exe=\nfullName_wzzip_exe=   /opt/my zip   \n");
  EXPECT_EQ(Run({}).exit_code, 0);
  EXPECT_EQ(Read("COMMON", "fullName_gbak_exe"), "");
  EXPECT_NE(Ini().find("fullName_gbak_exe=\r\n"), std::string::npos);
  EXPECT_NE(Ini().find("fullName_wzzip_exe=/opt/my zip\r\n"), std::string::npos);
}

TEST_F(ProgramTest, ABlankTaskNameGivesTheErrorBlockAndTouchesNoTaskSection) {
  for (const std::string& name : {std::string("   "), std::string(" ")}) {
    const RunResult run = Run({name});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, Console({"", "Error in : vorta_lemsk ", ""}));
    EXPECT_EQ(Ini().find("Example_Task"), std::string::npos);
    EXPECT_EQ(Ini().find("Active"), std::string::npos);
  }
}

// The arguments arrive as they were given, on Windows split by the C
// runtime's rules: an empty one is an empty task name, and a second one
// after the task name is refused before anything is written or run.
TEST_F(ProgramTest, ArgumentsAreTakenExactlyAndASecondOneIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // of the output
    int exit_code;
    bool runs;  // the settings file is written
  };
  const Case cases[] = {
      {{""}, "", 2, true},
      {{"a\"b"}, "This task : a\"b -> not Active", 2, true},
      {{"My\"Task X"}, "This task : My\"Task X -> not Active", 2, true},
      {{"\""}, "This task : \" -> not Active", 2, true},
      {{"", "P"}, "Unknown argument: P", 2, false},
      {{"Nightly", "--check"}, "Unknown argument: --check", 2, false},
      {{"A", "B"}, "Unknown argument: B", 2, false},
      {{"--", "A", "B"}, "Unknown argument: B", 2, false},
  };
  const std::string ini = "[a\"b]\nActive=0\n[My\"Task X]\nActive=0\n[\"]\nActive=0\n";
  WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    SetIni(ini);
    const std::string before = Ini();
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output.substr(0, run.output.find(kNl)), c.first_line);
    EXPECT_EQ(Ini() != before, c.runs);
    EXPECT_EQ(Ini().find("Example_Task"), std::string::npos);
    if (!c.runs) {
      EXPECT_NE(run.output.find("Usage: vorta_lemsk NameTask"), std::string::npos);
      EXPECT_EQ(Ini().find("[P]"), std::string::npos);
    }
  }
  // The empty name is refused and recorded; the refused lines of arguments
  // are not starts of a task.
  const std::string record = ReadFileBytes(dir_.Join("vorta_lemsk.runs"));
  EXPECT_NE(record.find("task=\tstamp="), std::string::npos);
  EXPECT_NE(record.find("reason=NameTask is Empty"), std::string::npos);
  EXPECT_EQ(record.find("task=A\t"), std::string::npos);
  EXPECT_EQ(record.find("task=Nightly\t"), std::string::npos);
}

// A task name the settings file could not find again is refused before
// anything of it is read or written.
TEST_F(ProgramTest, TaskNamesASectionCannotHoldAreRefused) {
  for (const std::string& name :
       {std::string("a]b"), std::string("one\ntwo"), std::string("x\r"), std::string("[T]")}) {
    SCOPED_TRACE(name);
    SetIni("[T]\nActive=0\n");
    const RunResult run = Run({name});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              Console({"", "Error in : vorta_lemsk " + name, "   NameTask is not valid", ""}));
    EXPECT_EQ(MaskExecLast(Ini()), Crlf("[T]\nActive=0\n" + AboutAndCommon(exe_)));
  }
}

// Blanks and tabs around a task name: the section is found again, and
// written once.
TEST_F(ProgramTest, ATaskNameWithBlanksOrTabsAroundItKeepsOneSection) {
  for (const std::string& name :
       {std::string("\tNightly"), std::string("Nightly\t"), std::string(" Nightly ")}) {
    SetIni("[Nightly]\nActive=0\n");
    Run({name});
    Run({name});
    const std::string ini = Ini();
    EXPECT_EQ(std::count(ini.begin(), ini.end(), '['), 3) << ini;
    EXPECT_EQ(Read("Nightly", "DelTmpFile"), "0");
  }
}

// The line after "not Active" says where the section went and which task
// the name likely misspells; a name that never ran gets no metrics file,
// which would only alert about a typing error.
TEST_F(ProgramTest, AMissingSectionIsCreatedWithTheNineDefaultsInOrder) {
  const std::string metrics = dir_.Join("metrics");
  std::filesystem::create_directory(metrics);
  WriteFileBytes(box_.cfg, Crlf("[Run]\nMetricsDir=" + metrics + "\n"));
  const RunResult run = Run({"  My Task "});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, Console({"This task : My Task -> not Active",
                                 "   Section [My Task] added to " + ini_}));
  EXPECT_EQ(MaskExecLast(Ini()),
            Crlf(AboutAndCommon(exe_) +
                 "[My Task]\nActive=0\nNameDB_full=\nNameDir_dest=\nUser=\nPassword=\n"
                 "fn_prefx=\nRestore=1\nZIP=0\nDelTmpFile=0\n"));
  EXPECT_EQ(FileCount(metrics), 0u);

  SetIni("[OpsNightly]\nActive=0\n[Weekly]\nActive=0\n");
  EXPECT_EQ(Run({"OpsNigthly"}).output,
            Console({"This task : OpsNigthly -> not Active",
                     "   Section [OpsNigthly] added to " + ini_ + "; did you mean [OpsNightly]?"}));
  EXPECT_EQ(FileCount(metrics), 0u);
  // Once the section is there, its starts are the task's and tell a monitor.
  EXPECT_EQ(Run({"OpsNigthly"}).output, Console({"This task : OpsNigthly -> not Active"}));
  EXPECT_EQ(FileCount(metrics), 1u);
}

TEST_F(ProgramTest, TheTaskSectionIsWrittenBackInNormalForm) {
  const std::string dest = kWindows ? "D:\\Backup" : "/srv/backup";
  SetIni(
      "[Nightly]\n"
      "Active=0x0\n"
      "NameDB_full=   db.fdb  \n"
      "NameDir_dest=  " +
      dest +
      "   \n"
      "User=  sysdba \n"
      "Password= secret \n"
      "fn_prefx= daily_ \n"
      "Restore=yes\n"
      "ZIP=$10\n"
      "DelTmpFile=-1\n"
      "Comment=untouched\n");
  const RunResult run = Run({"Nightly"});
  // What the check finds in the task's keys and values, a refusal too.
  EXPECT_EQ(
      run.output,
      Console({"This task : Nightly -> not Active", "   Warning: Key Comment: no task key",
               "   Warning: Active=0x0 is read as 0 and written back so",
               "   Warning: Restore=yes is read as 1 and written back so",
               "   Warning: ZIP=$10 is read as 16 and written back so",
               "   Warning: NameDir_dest=" + dest + " does not end in " + kSep + ": it means " +
                   (kWindows ? "D:\\" : "/srv/") + " and is written back so"}));
  const std::string folder = kWindows ? "D:\\" : "/srv/";
  EXPECT_NE(Ini().find(Crlf("[Nightly]\nActive=0\nNameDB_full=db.fdb\nNameDir_dest=" + folder +
                            "\nUser=sysdba\nPassword=secret\nfn_prefx=daily_\nRestore=1\nZIP=16\n"
                            "DelTmpFile=-1\nComment=untouched\n")),
            std::string::npos)
      << Ini();
}

TEST_F(ProgramTest, NameDirDestIsReducedToItsFolderPart) {
  struct Case {
    std::string value, written;
  };
  const std::vector<Case> windows_cases = {{"D:\\Backup\\", "D:\\Backup\\"},
                                           {"D:\\Backup", "D:\\"},
                                           {"D:", "D:"},
                                           {"D:/Backup/", "D:/Backup/"},
                                           {"D:/Backup", "D:/"},
                                           {"//server/share/Backup/", "//server/share/Backup/"},
                                           {"Backup", ""}};
  const std::vector<Case> posix_cases = {{"/srv/backup/", "/srv/backup/"},
                                         {"/srv/backup", "/srv/"},
                                         {"D:", "D:"},
                                         {"D:\\Backup\\", "D:"},
                                         {"backup", ""}};
  for (const Case& c : kWindows ? windows_cases : posix_cases) {
    SetIni("[T]\nNameDir_dest=" + c.value + "\n");
    Run({"T"});
    EXPECT_EQ(Read("T", "NameDir_dest"), c.written) << c.value;
  }
}

TEST_F(ProgramTest, ATaskNamedCommonKeepsTheToolPaths) {
  SetIni("[COMMON]\nfullName_gbak_exe=/x/gbak\nfullName_wzzip_exe=/x/zip\n");
  const RunResult run = Run({"COMMON"});
  EXPECT_EQ(run.output, Console({"This task : COMMON -> not Active",
                                 "   Warning: Key fullName_gbak_exe: no task key",
                                 "   Warning: Key fullName_wzzip_exe: no task key"}));
  EXPECT_NE(Ini().find(Crlf("[COMMON]\nfullName_gbak_exe=/x/gbak\nfullName_wzzip_exe=/x/zip\n"
                            "Active=0\nNameDB_full=\n")),
            std::string::npos)
      << Ini();
}

// Two tasks, each started twice at once, round after round, as two
// nightly tasks of a scheduler start. Each round starts from a file whose
// tasks are not in normal form, so that the runs write while the others
// read. Every run reads its task and COMMON as they are (its gbak gate
// names COMMON's missing gbak), and after each round the file holds both
// tasks in normal form and COMMON as before, every other section in place.
TEST_F(ProgramTest, RunsStartedTogetherKeepTheSettingsFileWhole) {
  const std::string gbak = dir_.Join(ExeName("gbak_missing"));
  const std::vector<std::string> tasks = {"Alpha", "Beta"};
  std::string ini = "[COMMON]\nfullName_gbak_exe=" + gbak + "\nfullName_wzzip_exe=" + gbak + "\n";
  for (const std::string& task : tasks) {
    ini += "[" + task + "]\nActive=0x1\nNameDB_full=db_" + task +
           "\nNameDir_dest=" + dir_.Join("out") +
           "\nUser=U\nPassword=P\nfn_prefx=\nRestore=01\nZIP=+0\n" + "DelTmpFile=00\n";
  }
  // Other tasks make the file long enough for a write of it to take a while.
  for (int i = 0; i < 300; ++i) ini += "[Other" + std::to_string(i) + "]\nActive=0\n";
  SetIni(ini);
  for (const std::string& task : tasks) ASSERT_EQ(Run({task}).exit_code, 0);
  const std::string whole = MaskExecLast(Ini());
  ASSERT_NE(whole.find("[ABOUT]"), std::string::npos) << whole;
  ASSERT_NE(whole.find("Active=1\r\n"), std::string::npos) << whole;

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SetIni(ini);
    std::vector<std::string> started;
    for (const std::string& task : tasks) started.insert(started.end(), {task, task});
    std::vector<RunResult> runs(started.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < started.size(); ++i) {
      threads.emplace_back([&, i] { runs[i] = Run({started[i]}); });
    }
    for (std::thread& thread : threads) thread.join();
    // Of two starts of one task, one may find the other still running, or
    // the section already in normal form, without the findings.
    for (std::size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(runs[i].exit_code, 0) << started[i];
      const std::string error = "Error in : vorta_lemsk " + started[i];
      if (runs[i].output.find("another run is in progress") != std::string::npos) continue;
      const std::string plain = Console({"", error, "   gbak.exe - not found : " + gbak, ""});
      const std::string found =
          Console({"", error, "   gbak.exe - not found : " + gbak,
                   "   Warning: Active=0x1 is read as 1 and written back so",
                   "   Warning: Restore=01 is read as 1 and written back so",
                   "   Warning: ZIP=+0 is read as 0 and written back so",
                   "   Warning: DelTmpFile=00 is read as 0 and written back so",
                   "   Warning: NameDir_dest=" + dir_.Join("out") + " does not end in " + kSep +
                       ": it means " + dir_.path() + kSep + " and is written back so",
                   ""});
      EXPECT_TRUE(runs[i].output == plain || runs[i].output == found) << runs[i].output;
    }
    ASSERT_EQ(MaskExecLast(Ini()), whole);
  }
}

// A task run with the stand-in tool as gbak and as the archiver.
class TaskRunTest : public ProgramTest {
 protected:
  void SetTask(const std::string& keys) { box_.SetTask(keys); }
  void SetRunnableTask(int restore, int del, int zip, const std::string& extra = "") {
    box_.SetRunnableTask(restore, del, zip, extra);
  }
  void SetMode(const std::string& tool, const std::string& mode) { box_.SetMode(tool, mode); }
  std::vector<std::string> Calls(const std::string& tool) { return box_.Calls(tool); }
  std::vector<std::string> Environments(const std::string& tool) { return box_.Environments(tool); }
  std::vector<std::string> Report(const std::string& text, std::string& base) {
    return ReportLines(text, base);
  }

  static void CreateFolder(const std::string& path) {
    WriteFileBytes(path + "-probe", "");
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
    std::filesystem::remove(path + "-probe", ec);
  }

  static constexpr const char* kDb = "localhost:/data/sales.gdb";
  const std::string& gbak_ = box_.gbak;
  const std::string& zip_ = box_.zip;
  const std::string& out_ = box_.out;
};

TEST_F(TaskRunTest, EveryFlagCombinationReportsItsStepsAndLeavesItsFiles) {
  struct Case {
    int restore, del, zip;
    std::vector<std::string> steps;
    std::vector<std::string> left;      // of {B}, {R}, {L}, {Z}
    std::vector<std::string> archived;  // lines the stand-in archiver recorded
  };
  const std::string file_b = "      file: {B} size=16";
  const std::string file_r = "      file: {R} size=16";
  const std::string restore = "   Restore: {B} -> {R}";
  const Case cases[] = {
      {0, 0, 0, {file_b}, {"{B}", "{L}"}, {}},
      {0,
       0,
       1,
       {file_b, "   ZIP: {B} -> {Z}", "      file: {Z} size={zB}"},
       {"{B}", "{L}", "{Z}"},
       {"{B}", "{L}"}},
      {0, 1, 0, {file_b}, {"{B}", "{L}"}, {}},
      {0, 1, 1, {file_b}, {"{B}", "{L}", "{Z}"}, {"{L}"}},
      {1, 0, 0, {file_b, restore, file_r}, {"{B}", "{R}", "{L}"}, {}},
      {1,
       0,
       1,
       {file_b, "   ZIP: {B} -> {Z}", "      file: {Z} size={zB}", restore, file_r,
        "   ZIP: {R} -> {Z}", "      file: {Z} size={zBR}"},
       {"{B}", "{R}", "{L}", "{Z}"},
       {"{B}", "{R}", "{L}"}},
      {1, 1, 0, {file_b, restore, file_r, "   Delete: {B}"}, {"{R}", "{L}"}, {}},
      {1,
       1,
       1,
       {file_b, restore, file_r, "   ZIP: {R} -> {Z}", "      file: {Z} size={zR}",
        "   Delete: {B}"},
       {"{R}", "{L}", "{Z}"},
       {"{R}", "{L}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Restore=" + std::to_string(c.restore) + " DelTmpFile=" + std::to_string(c.del) +
                 " ZIP=" + std::to_string(c.zip));
    SetRunnableTask(c.restore, c.del, c.zip);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 0);
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    EXPECT_EQ(base.rfind(out_ + "sales_", 0), 0u) << base;
    EXPECT_TRUE(
        std::regex_match(base.substr(out_.size()), std::regex("sales_[0-9]{14}_arc(-[0-9]{3})?")))
        << base;
    EXPECT_EQ(report, ExpectedReport(c.steps, base));

    // The log holds the same lines but the opening empty one, in CR LF.
    std::string ignored;
    EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), ExpectedLog(c.steps, base));
    const std::string log = ReadFileBytes(base + ".log");
    EXPECT_EQ(log.find("\n"), log.find("\r\n") + 1);

    for (const char* name : {"{B}", "{R}", "{L}", "{Z}"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(PathExists(Expand(name, base)), kept) << Expand(name, base);
    }
    std::vector<std::string> archived;
    for (const auto& name : c.archived) archived.push_back(Archived(Expand(name, base)));
    EXPECT_EQ(c.zip ? Lines(ReadFileBytes(base + ".zip")) : std::vector<std::string>{}, archived);
  }
}

// Every value reaches the tools as one item, exactly as the settings hold
// it: blanks, tabs, quotes, backslashes before quotes, shell syntax and
// non-ASCII bytes included.
TEST_F(TaskRunTest, EveryValueReachesTheToolsWhole) {
  struct Case {
    std::string db, folder, prefix, user, password;
  };
  // Windows file names cannot hold a double quote, a tab or a backslash;
  // names there get the characters that a file name can.
  const std::string odd_name = kWindows ? "my backups $(x);\xe9 'q'" : "my \"backups\" $(x);\xe9\\";
  const Case cases[] = {
      {"localhost:/data/my db.fdb", "out dir", "da ily", "Ann Lee", "p w"},
      {kWindows ? "db with;semi" : "db\twith tab", odd_name, kWindows ? "pre fix;" : "pre\tfix;",
       "a\"b", "pa\\\"ss"},
      {"C:\\My Dir\\x.gdb", kWindows ? "back slash" : "back\\slash ", "$(touch x)", "\xc3\xa9",
       "ends\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir_.Join(c.folder);
    CreateFolder(folder);
    const std::string dest = folder + kSep;
    const std::string gbak = JoinPath(folder, ExeName("my gbak"));
    const std::string zip = JoinPath(folder, ExeName("my zip"));
    CopyExecutable(StandInPath(), gbak);
    CopyExecutable(StandInPath(), zip);
    SetIni("[COMMON]\nfullName_gbak_exe=" + gbak + "\nfullName_wzzip_exe=" + zip +
           "\n[T]\nActive=1\nNameDB_full=" + c.db + "\nNameDir_dest=" + dest + "\nUser=" + c.user +
           "\nPassword=" + c.password + "\nfn_prefx=" + c.prefix + "\nRestore=1\nZIP=1\n");
    const RunResult run = Run({"T"});
    std::string base;
    Report(run.output, base);
    ASSERT_EQ(base.rfind(dest + c.prefix, 0), 0u) << run.output;
    const std::string credentials = "|-user|" + c.user;
    EXPECT_EQ(Calls(gbak),
              (std::vector<std::string>{"-b|" + c.db + "|" + base + credentials,
                                        "-c|" + base + "|" + base + ".gdb" + credentials}));
    EXPECT_EQ(Environments(gbak), std::vector<std::string>(2, "ISC_PASSWORD=" + c.password));
    EXPECT_EQ(Calls(zip),
              (std::vector<std::string>{ZipCall(base, base), ZipCall(base, base + ".gdb"),
                                        ZipCall(base, base + ".log")}));
    EXPECT_TRUE(PathExists(base + ".gdb"));
    EXPECT_FALSE(PathExists(dir_.Join("x")));
  }
}

// The tools' own output reaches the console and the log, between the
// report's lines as they wrote it: console and log differ only by the
// opening empty line (and their own clock readings).
TEST_F(TaskRunTest, ToolOutputIsInTheLogAsOnTheConsole) {
  SetRunnableTask(1, 0, 1);
  SetMode(gbak_, "noisy");
  const RunResult run = Run({"T"});
  std::string base;
  Report(run.output, base);
  std::vector<std::string> console = Lines(run.output);
  std::vector<std::string> log = Lines(ReadFileBytes(base + ".log"));
  ASSERT_FALSE(console.empty());
  console.erase(console.begin());
  const std::regex date("(Start|Finish) date: .*");
  for (auto* lines : {&console, &log}) {
    for (auto& line : *lines) line = std::regex_replace(line, date, "$1 date: *");
  }
  // The final archiving of the log comes after the log is closed.
  ASSERT_EQ(console.back(),
            "stand-in: " +
                ZipCall(base, base + ".log").replace(ArchiverItem(base + ".zip").size(), 1, " "));
  console.pop_back();
  EXPECT_EQ(console, log);
  const std::vector<std::string> expected_tool_lines = {
      "stand-in: -b " + std::string(kDb) + " " + base + " -user U", "stand-in: to standard error",
      "stand-in: last line"};
  EXPECT_NE(
      std::search(log.begin(), log.end(), expected_tool_lines.begin(), expected_tool_lines.end()),
      log.end())
      << ReadFileBytes(base + ".log");
  const std::string bytes = ReadFileBytes(base + ".log");
  EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1);
}

// The log's own archiving, after the closing block, reports its failure on
// the console only.
TEST_F(TaskRunTest, AMissingArchiverIsReportedInTwoWordings) {
  SetRunnableTask(1, 0, 1);
  WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", dir_.Join("no-such-zip"));
  const RunResult run = Run({"T"});
  std::string base;
  const auto report = Report(run.output, base);
  const std::vector<std::string> steps = {"      file: {B} size=16",
                                          "   ZIP: {B} -> {Z}",
                                          "      Error for ZIP: wzzip - not found",
                                          "   Restore: {B} -> {R}",
                                          "      file: {R} size=16",
                                          "   ZIP: {R} -> {Z}",
                                          "      Error for ZIP: wzzip - not found"};
  EXPECT_EQ(report, ExpectedReport(steps, base, {"      Error for ZIP: wzzip - not found"}));
  std::vector<std::string> log_steps = steps;
  log_steps[2] = log_steps[6] = "      Error ZIP: wzzip - not found";
  std::string ignored;
  EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), ExpectedLog(log_steps, base));
  EXPECT_FALSE(PathExists(base + ".zip"));
}

// On Windows a batch file runs through the command interpreter, which reads
// the items by rules of its own (%VAR% expanded, ^ dropped, & starting
// another command): it is refused as gbak at the gate and as the archiver
// at each archive step, and never started. On Linux a tool of any name is
// started as it is.
TEST_F(TaskRunTest, BatchFilesAreNoTools) {
  const std::string marker = dir_.Join("batch-ran");
  const auto tool = [&](const std::string& name) {
    const std::string path = dir_.Join(name);
    if (kWindows) {
      WriteFileBytes(path, "@echo off\r\necho %* > \"" + marker + "\"\r\n");
    } else {
      CopyExecutable(StandInPath(), path);
    }
    return path;
  };
  const std::string gbak = tool("gbak.CMD");
  const std::string zip = tool("wzzip.bat");
  std::string base;

  SetRunnableTask(1, 0, 1);
  WriteSettingText(ini_, "COMMON", "fullName_gbak_exe", gbak);
  RunResult run = Run({"T"});
  if (kWindows) {
    EXPECT_EQ(run.output, Console({"", "Error in : vorta_lemsk T",
                                   "   gbak.exe - not a program : " + gbak, ""}));
  } else {
    const auto report = Report(run.output, base);
    EXPECT_EQ(report, ExpectedReport(kRestoreAndZipSteps, base));
  }

  SetRunnableTask(1, 0, 1);
  WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", zip);
  run = Run({"T"});
  if (kWindows) {
    const std::string refused = "      Error for ZIP: wzzip - not a program";
    const std::vector<std::string> steps = {
        kFileB, kZipB, refused, kRestoreLine, kFileR, "   ZIP: {R} -> {Z}", refused};
    const auto report = Report(run.output, base);
    EXPECT_EQ(report, ExpectedReport(steps, base, {refused}));
    std::vector<std::string> log_steps = steps;
    log_steps[2] = log_steps[6] = "      Error ZIP: wzzip - not a program";
    std::string ignored;
    EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), ExpectedLog(log_steps, base));
    EXPECT_FALSE(PathExists(base + ".zip"));
  } else {
    const auto report = Report(run.output, base);
    EXPECT_EQ(report, ExpectedReport(kRestoreAndZipSteps, base));
  }
  EXPECT_FALSE(PathExists(marker));
}

// A tool that the system refuses to start says why, in the system's words,
// and nothing is deleted for it.
TEST_F(TaskRunTest, ToolsThatCannotBeStartedSayWhy) {
  struct Case {
    const char* name;
    bool on_windows;
    bool executable;    // the file's exec bit (POSIX)
    std::string words;  // what the system says of it
  };
  // Under Wine the system's message for ERROR_BAD_EXE_FORMAT.
  const Case cases[] = {
      {"no exec bit", false, false, "Permission denied"},
      {"no program", true, true, kWindows ? "Bad EXE format for %1" : "Exec format error"},
  };
  for (const Case& c : cases) {
    if (kWindows && !c.on_windows) continue;
    SCOPED_TRACE(c.name);
    // A file that exists but cannot be started passes the gbak gate.
    const std::string tool = dir_.Join(ExeName(c.executable ? "broken" : "plain"));
    WriteFileBytes(tool, "this is no program\n");
    if (c.executable) {
      std::filesystem::permissions(tool, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
    std::string words = c.words;
    const std::string::size_type insert = words.find("%1");
    if (insert != std::string::npos) words.replace(insert, 2, tool);
    const std::string save_error = "      Error for save : not started - " + words;
    const std::string zip_error = "      Error for ZIP: not started - " + words;

    SetRunnableTask(1, 1, 1);
    WriteSettingText(ini_, "COMMON", "fullName_gbak_exe", tool);
    WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", zip_);
    std::string base;
    auto report = Report(Run({"T"}).output, base);
    EXPECT_EQ(report, ExpectedReport({save_error}, base));
    std::string ignored;
    EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), ExpectedLog({save_error}, base));
    EXPECT_EQ(Calls(zip_), std::vector<std::string>{ZipCall(base, base + ".log")});
    std::filesystem::remove(zip_ + ".calls");

    SetRunnableTask(1, 0, 1);
    WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", tool);
    report = Report(Run({"T"}).output, base);
    EXPECT_EQ(report, ExpectedReport({"      file: {B} size=16", "   ZIP: {B} -> {Z}", zip_error,
                                      "   Restore: {B} -> {R}", "      file: {R} size=16",
                                      "   ZIP: {R} -> {Z}", zip_error},
                                     base, {zip_error}));
    // Nothing was deleted for it.
    EXPECT_TRUE(PathExists(base));
    EXPECT_TRUE(PathExists(base + ".gdb"));
  }
}

// A failed gbak step ends the run; what it left of its file is removed,
// and the backup is kept. Only a tool that ended with code 0 and left a
// file counts.
TEST_F(TaskRunTest, AFailedGbakStepEndsTheRunAndRemovesWhatItLeft) {
  struct Case {
    std::string mode;
    std::vector<std::string> steps;
    bool backup_kept;
  };
  const std::string file_b = "      file: {B} size=16";
  const std::string restore = "   Restore: {B} -> {R}";
  const Case cases[] = {
      {"b:fail", {"      Error for save : exit code 3", "   Delete: {B}"}, false},
      {"b:fail1", {"      Error for save : exit code 1", "   Delete: {B}"}, false},
      {"b:empty", {"      Error: create file {B} size=0", "   Delete: {B}"}, false},
      {"b:none", {"      Error: create file {B} size=0"}, false},
      {"c:fail",
       {file_b, restore, "      Error for restore : exit code 3", "   Delete: {R}"},
       true},
      {"c:none", {file_b, restore, "      Error: create file {R} size=0"}, true},
      {"c:empty", {file_b, restore, "      Error: create file {R} size=0", "   Delete: {R}"}, true},
      {"b:restore-exists", {file_b, restore, "      Error: file exists {R}"}, true},
      // A crash's status code, as Windows shows it; POSIX keeps eight bits of it.
      {"b:fail3221225477",
       {kWindows ? "      Error for save : exit code 0xC0000005"
                 : "      Error for save : exit code 5",
        "   Delete: {B}"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetRunnableTask(1, 1, 1);
    SetMode(gbak_, c.mode);
    std::filesystem::remove(zip_ + ".calls");
    std::string base;
    const auto report = Report(Run({"T"}).output, base);
    EXPECT_EQ(report, ExpectedReport(c.steps, base));
    EXPECT_EQ(PathExists(base), c.backup_kept);
    // A database that was there before is never removed.
    EXPECT_EQ(PathExists(base + ".gdb"), c.mode == "b:restore-exists");
    EXPECT_EQ(Lines(ReadFileBytes(base + ".zip")),
              std::vector<std::string>{Archived(base + ".log")});
  }
}

// A failed archiver is reported and the run goes on to the log's
// archiving; the backup stays, as the restored database is in no archive.
TEST_F(TaskRunTest, AFailedArchiverIsReportedAndTheRunGoesOn) {
  SetRunnableTask(1, 1, 1);
  SetMode(zip_, "fail");
  std::string base;
  const auto report = Report(Run({"T"}).output, base);
  EXPECT_EQ(report, ExpectedReport({"      file: {B} size=16", "   Restore: {B} -> {R}",
                                    "      file: {R} size=16", "   ZIP: {R} -> {Z}",
                                    "      Error for ZIP: exit code 3"},
                                   base, {"      Error for ZIP: exit code 3"}));
  EXPECT_TRUE(PathExists(base));
  EXPECT_TRUE(PathExists(base + ".gdb"));
}

// An archiver that ends well but adds nothing, to no archive or to the one
// there: the step failed, the run is failed for it, and the backup stays.
TEST_F(TaskRunTest, AnArchiveStepIsJudgedByItsArchive) {
  struct Case {
    const char* name;
    int del;
    const char* zip_mode;
    std::vector<std::string> steps, after;
    bool backup_left;
  };
  const std::string not_written = "      Error for ZIP: {Z} - not written";
  const Case cases[] = {
      {"no archive at all",
       1,
       "zip:none",
       {"      file: {B} size=16", "   Restore: {B} -> {R}", "      file: {R} size=16",
        "   ZIP: {R} -> {Z}", not_written},
       {not_written},
       true},
      {"the archive as it was",
       0,
       "zip2:none",
       {"      file: {B} size=16", "   ZIP: {B} -> {Z}", "      file: {Z} size={zB}",
        "   Restore: {B} -> {R}", "      file: {R} size=16", "   ZIP: {R} -> {Z}", not_written},
       {},
       true},
  };
  WriteFileBytes(box_.cfg, "[Run]\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRunnableTask(1, c.del, 1);
    SetMode(zip_, c.zip_mode);
    std::filesystem::remove(zip_ + ".calls");  // "zip2" counts this run's calls
    std::string base;
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 3) << run.output;
    const std::vector<std::string> report = Report(run.output, base);
    EXPECT_EQ(report, ExpectedReport(c.steps, base, c.after));
    EXPECT_EQ(PathExists(base), c.backup_left);
    std::vector<RunRecordEntry> records = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().verdict, RunVerdict::kFailed);
    EXPECT_EQ(records.back().reason, "ZIP: not written");
  }
}

// With Restore and ZIP on and DelTmpFile off, the archiving of the backup
// and the restore check run side by side. Whichever ends first, and
// whatever fails, the console, the log, the files and the archive are
// what one step after the other gives.
TEST_F(TaskRunTest, ArchivingBesideTheRestoreCheckKeepsTheSequentialReport) {
  struct Case {
    std::string gbak_mode, zip_mode;
    std::vector<std::string> steps;
    bool restored;
  };
  const std::string& file_b = kFileB;
  const std::string& zip_b = kZipB;
  const std::string& restore = kRestoreLine;
  const std::vector<std::string>& all = kRestoreAndZipSteps;
  const Case cases[] = {
      {"c:sleep600+noisy", "zip:sleep100", all, true},
      {"c:sleep100+noisy", "zip:sleep600", all, true},
      {"c:fail",
       "zip:sleep300",
       {file_b, zip_b, "      file: {Z} size={zB}", restore,
        "      Error for restore : exit code 3", "   Delete: {R}"},
       false},
      {"c:empty",
       "zip:sleep300",
       {file_b, zip_b, "      file: {Z} size={zB}", restore, "      Error: create file {R} size=0",
        "   Delete: {R}"},
       false},
      {"c:none+sleep300",
       "zip:fail",
       {file_b, zip_b, "      Error for ZIP: exit code 3", restore,
        "      Error: create file {R} size=0"},
       false},
      {"b:restore-exists",
       "zip:sleep300",
       {file_b, zip_b, "      file: {Z} size={zB}", restore, "      Error: file exists {R}"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gbak_mode + " " + c.zip_mode);
    SetRunnableTask(1, 0, 1);
    SetMode(gbak_, c.gbak_mode);
    SetMode(zip_, c.zip_mode);
    const RunResult run = Run({"T"});
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    const bool zip_fails = c.zip_mode.find("fail") != std::string::npos;
    EXPECT_EQ(report, ExpectedReport(
                          c.steps, base,
                          zip_fails ? std::vector<std::string>{"      Error for ZIP: exit code 3"}
                                    : std::vector<std::string>{}));
    // Each tool's own lines stand right after its step's first line.
    std::vector<std::string> lines = Lines(run.output);
    const auto at = [&lines](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto zip_line =
        at("stand-in: " + ZipCall(base, base).replace(ArchiverItem(base + ".zip").size(), 1, " "));
    EXPECT_EQ(zip_line, at(Expand(zip_b, base)) + 1);
    if (c.gbak_mode.find("restore-exists") == std::string::npos) {
      EXPECT_EQ(at("stand-in: -c " + base + " " + base + ".gdb -user U"),
                at(Expand(restore, base)) + 1);
    }
    if (c.gbak_mode.find("noisy") != std::string::npos) {
      EXPECT_EQ(at("stand-in: to standard error"), at(Expand(restore, base)) + 2) << run.output;
    }
    lines.erase(lines.begin());
    const std::vector<std::string> log = Lines(ReadFileBytes(base + ".log"));
    EXPECT_TRUE(std::equal(log.begin() + 4, log.end() - 2, lines.begin() + 4)) << run.output;
    EXPECT_EQ(PathExists(base + ".gdb"), c.restored || c.gbak_mode == "b:restore-exists");
    EXPECT_TRUE(PathExists(base));
    // (A failing stand-in archiver still writes.)
    std::vector<std::string> archived = {Archived(base)};
    if (c.restored) archived.push_back(Archived(base + ".gdb"));
    archived.push_back(Archived(base + ".log"));
    EXPECT_EQ(Lines(ReadFileBytes(base + ".zip")), archived);
  }
}

// A console that fails while both tools run ends the run with exit code 1;
// the restore check still running is waited for, and nothing is started
// after it.
TEST_F(TaskRunTest, AConsoleFailureWhileBothToolsRunWaitsForThem) {
  if (kWindows) GTEST_SKIP() << "needs a reader that closes the pipe (POSIX)";
  SetRunnableTask(1, 0, 1);
  SetMode(gbak_, "c:sleep1500");
  SetMode(zip_, "zip:sleep500");
  const std::string out = dir_.Join("out.txt");
  EXPECT_EQ(RunToFile("/bin/bash", {"-c", exe_ + " T | grep -m1 -q ZIP:; exit ${PIPESTATUS[0]}"},
                      "", out),
            1);
  EXPECT_EQ(Calls(gbak_).size(), 2u);
  EXPECT_EQ(Calls(zip_).size(), 1u);
  // The restore check had ended when the program did: its file is whole.
  std::string restored;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    if (entry.path().extension() == ".gdb") restored = entry.path().string();
  }
  EXPECT_EQ(ReadFileBytes(restored), "stand-in output\n");
}

// A tool that asks a question gets no console to wait on: the run ends.
TEST_F(TaskRunTest, AToolThatAsksForInputDoesNotHoldTheRun) {
  SetRunnableTask(1, 0, 0);
  SetMode(gbak_, "ask");
  const std::string out = dir_.Join("out.txt");
  EXPECT_EQ(RunToFile(exe_, {"T"}, "", out), 0);
  EXPECT_EQ(Calls(gbak_).size(), 2u);
}

TEST_F(TaskRunTest, AFailedDeletionIsReported) {
  SetRunnableTask(1, 1, 0);
  SetMode(gbak_, "b:none");
  std::string base;
  auto report = Report(Run({"T"}).output, base);
  EXPECT_EQ(report, ExpectedReport({"      Error: create file {B} size=0"}, base));
  EXPECT_EQ(Calls(gbak_).size(), 1u);

  SetMode(gbak_, "c:lock-backup");
  report = Report(Run({"T"}).output, base);
  EXPECT_EQ(report, ExpectedReport({"      file: {B} size=16", "   Restore: {B} -> {R}",
                                    "      file: {R} size=16", "   Delete: {B}",
                                    "      Error: delete file {B}" +
                                        (kWindows ? kRefused : " - Is a directory")},
                                   base));
}

// Runs of one task started in the same second each take names of their
// own: none writes into another's log, backup or restored database.
// Tasks that back up one database into one folder, started together: a
// task runs once at a time, so the names are shared only across tasks.
TEST_F(TaskRunTest, RunsOfTasksStartedTogetherGetNamesOfTheirOwn) {
  std::string others;
  for (int i = 1; i < 8; ++i) {
    others += "[T" + std::to_string(i) + "]\nActive=1\nNameDB_full=" + kSandboxDb +
              "\nNameDir_dest=" + out_ + "\nUser=U\nPassword=P\n";
  }
  SetRunnableTask(1, 0, 0, others);
  std::vector<RunResult> runs(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [this, &runs, i] { runs[i] = Run({i == 0 ? "T" : "T" + std::to_string(i)}); });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> bases;
  for (RunResult& run : runs) {
    run.output = std::regex_replace(run.output, std::regex("Task: T[0-9]"), "Task: T");
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    EXPECT_EQ(report, ExpectedReport({kFileB, kRestoreLine, kFileR}, base));
    bases.push_back(base);
    // The log holds one report, its own.
    std::string ignored;
    EXPECT_EQ(Report(std::regex_replace(ReadFileBytes(base + ".log"), std::regex("Task: T[0-9]"),
                                        "Task: T"),
                     ignored),
              ExpectedLog({kFileB, kRestoreLine, kFileR}, base));
  }
  std::sort(bases.begin(), bases.end());
  EXPECT_EQ(std::unique(bases.begin(), bases.end()), bases.end());
}

// A run could write no log there, and its report would blame a tool.
TEST_F(TaskRunTest, AMissingDestinationFolderIsRefused) {
  SetRunnableTask(1, 0, 0);
  const std::string missing = dir_.Join("missing") + kSep;
  WriteSettingText(ini_, "T", "NameDir_dest", missing);
  WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\n");
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, Console({"", "Error in : vorta_lemsk T",
                                 "   Folder: " + missing + " - not found", ""}));
  EXPECT_FALSE(PathExists(gbak_ + ".calls"));
  EXPECT_FALSE(PathExists(missing));
}

TEST_F(TaskRunTest, ASecondRunInTheSameSecondGetsItsOwnNames) {
  SetRunnableTask(0, 0, 0);
  // Both runs read the same moment through the clock's seam.
  box_.UseFaultsProgram();
  const ScopedEnv clock("VL_CLOCK", "20260102030405");
  std::string first, second;
  Report(Run({"T"}).output, first);
  Report(Run({"T"}).output, second);
  EXPECT_EQ(first, box_.out + "sales_20260102030405_arc");
  EXPECT_EQ(second, first + "-001");
  EXPECT_EQ(Lines(ReadFileBytes(second + ".log")).front(), "-------------------------------------");
  EXPECT_EQ(Lines(ReadFileBytes(first + ".log")).size(), 8u);  // the report and the tool's line
}

TEST_F(TaskRunTest, GatesStopTheTaskAfterTheSectionIsWrittenBack) {
  struct Case {
    std::string keys;
    std::string gbak;  // "" keeps the stand-in
    std::vector<std::string> output;
  };
  const std::string folder = dir_.Join("a folder");
  CreateFolder(folder);
  const std::string missing = dir_.Join(ExeName("no-gbak"));
  const std::string error = "Error in : vorta_lemsk T";
  const Case cases[] = {
      {"Active=0\nNameDB_full=db\n", "", {"This task : T -> not Active"}},
      {"Active=-1\nNameDB_full=db\n", "", {"This task : T -> not Active"}},
      {"Active=1\nNameDB_full=  \n", "", {"", error, "   NameDB_full is Empty", ""}},
      {"Active=1\nNameDB_full=db\n",
       missing,
       {"", error, "   gbak.exe - not found : " + missing, ""}},
      {"Active=1\nNameDB_full=db\n",
       folder,
       {"", error, "   gbak.exe - not found : " + folder, ""}},
      {"Active=1\nNameDB_full=db\n", " ", {"", error, "   gbak.exe - not found : ", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + c.gbak);
    SetTask(c.keys + "User=  u  \n");
    if (!c.gbak.empty()) WriteSettingText(ini_, "COMMON", "fullName_gbak_exe", c.gbak);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, Console(c.output));
    EXPECT_NE(Ini().find("User=u\r\nNameDir_dest=\r\nPassword=\r\nfn_prefx=\r\nRestore=1\r\n"
                         "ZIP=0\r\nDelTmpFile=0\r\n"),
              std::string::npos)
        << Ini();
    EXPECT_FALSE(PathExists(gbak_ + ".calls"));
  }
}

TEST_F(TaskRunTest, AnEmptyDestinationIsTheProgramsFolderWithItsSeparator) {
  SetRunnableTask(0, 0, 0);
  WriteSettingText(ini_, "T", "NameDir_dest", "");
  std::string base;
  Report(Run({"T"}).output, base);
  EXPECT_EQ(base.rfind(dir_.Join("sales_"), 0), 0u) << base;
  EXPECT_TRUE(PathExists(base));
  EXPECT_EQ(Read("T", "NameDir_dest"), "");
}

TEST_F(TaskRunTest, CredentialsComeFromTheSectionTheConsoleOrTheFallbacks) {
  struct Case {
    std::string keys;
    std::string input;
    std::string cfg;
    std::string gbak_user, gbak_password;  // as gbak receives them
    std::string prompts;                   // written before the report
  };
  // Input is no terminal here: each prompt is a line of its own.
  const std::string user = "Input  User=" + kNl;
  const std::string password = "Input  Password=" + kNl;
  const std::string both = user + password;
  const Case cases[] = {
      {"User=ann\nPassword=pw\n", "typed\n", "", "ann", "pw", ""},
      {"", "alice\r\n  s3cret  \n", "", "alice", "s3cret", both},
      {"", "", "", "SYSDBA", "plovbrint", both},
      {"", "   \n\n", "", "SYSDBA", "plovbrint", both},
      {"Password=pw\n", "bob\n", "", "bob", "pw", user},
      {"User=ann\n", "\n", "[Fallback]\r\nUser=OPERATOR\r\nPassword=fromcfg\r\n", "ann", "fromcfg",
       password},
      {"", "", "[Fallback]\r\nUser=OPERATOR\r\n", "OPERATOR", "plovbrint", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + "/" + c.input + "/" + c.cfg);
    SetTask("Active=1\nNameDB_full=db\nNameDir_dest=" + out_ + "\nRestore=0\n" + c.keys);
    const std::string cfg = dir_.Join("vorta_lemsk.cfg");
    if (c.cfg.empty()) {
      std::filesystem::remove(cfg);
    } else {
      WriteFileBytes(cfg, c.cfg);
    }
    std::filesystem::remove(gbak_ + ".calls");
    std::filesystem::remove(gbak_ + ".env");
    const RunResult run = Run({"T"}, c.input);
    EXPECT_EQ(run.output.substr(0, c.prompts.size() + kNl.size() + 1), c.prompts + kNl + "-");
    ASSERT_EQ(Calls(gbak_).size(), 1u);
    const std::string call = Calls(gbak_)[0];
    EXPECT_EQ(call.substr(call.find("|-user|") + 7), c.gbak_user);
    EXPECT_EQ(Environments(gbak_), std::vector<std::string>{"ISC_PASSWORD=" + c.gbak_password});
    // Typed answers are used for this run only.
    const std::string ini = Ini();
    for (const char* typed : {"alice", "s3cret", "bob", "SYSDBA", "plovbrint", "OPERATOR"}) {
      EXPECT_EQ(ini.find(typed), std::string::npos) << typed;
    }
    EXPECT_EQ(ReadFileBytes(cfg), c.cfg);
  }
}

// A console that goes away (a closed pipe) is a failed write like any
// other: exit code 1, no further tool.
TEST_F(TaskRunTest, AClosedConsolePipeEndsTheRunWithExitCodeOne) {
  if (kWindows) GTEST_SKIP() << "POSIX signal: SIGPIPE";
  SetRunnableTask(1, 0, 1);
  SetMode(gbak_, "b:slow");  // the reader is gone before the tool's line
  const std::string out = dir_.Join("out.txt");
  EXPECT_EQ(RunToFile("/bin/bash", {"-c", exe_ + " T | grep -m1 -q Save:; exit ${PIPESTATUS[0]}"},
                      "", out),
            1);
  EXPECT_EQ(Calls(gbak_).size(), 1u);
  EXPECT_FALSE(PathExists(zip_ + ".calls"));
}

// A value that the 2048-byte read cuts would name another folder or tool,
// and be written back cut: the task is refused and the file keeps it.
TEST_F(TaskRunTest, AValueTooLongToBeReadWholeRefusesTheTaskAndStays) {
  struct Case {
    std::string key;
    std::size_t length;
    bool refused;
  };
  const Case cases[] = {
      {"NameDir_dest", 4455, true},       {"NameDir_dest", 2047, true},
      {"NameDir_dest", 2046, false},      {"fullName_gbak_exe", 2047, true},
      {"fullName_wzzip_exe", 3000, true},
  };
  WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.length));
    // A folder is the value's part up to its last separator: cut or whole,
    // this one means the destination.
    const std::string value = out_ + std::string(c.length - out_.size(), 'x');
    SetRunnableTask(1, 0, 0);
    std::string ini = Ini();
    const std::string line = c.key + "=";
    const std::string::size_type at = ini.find(line) + line.size();
    ini.replace(at, ini.find('\r', at) - at, value);
    WriteFileBytes(ini_, ini);
    std::filesystem::remove(gbak_ + ".calls");
    const RunResult run = Run({"T"});
    const std::string message = "   " + c.key + ": longer than 2047 characters";
    EXPECT_EQ(run.output.find(message) != std::string::npos, c.refused) << run.output;
    EXPECT_EQ(run.exit_code, c.refused ? 2 : 0);
    EXPECT_EQ(Calls(gbak_).empty(), c.refused);
    if (c.refused) {
      EXPECT_NE(Ini().find(line + value + "\r\n"), std::string::npos);
      const RunResult check = Run({"--check", "T"});
      EXPECT_EQ(check.exit_code, 2);
      EXPECT_NE(check.output.find("Refused: " + c.key + ": longer than 2047 characters"),
                std::string::npos)
          << check.output;
    }
  }
}

// A console that fails as the run opens: no tool starts, the report goes
// on in the log to its closing block, and the process ends with exit code 1.
TEST_F(TaskRunTest, AFailingConsoleEndsTheRunWithExitCodeOne) {
  if (kWindows) GTEST_SKIP() << "needs a full device for standard output (/dev/full)";
  SetRunnableTask(1, 0, 1);
  EXPECT_EQ(RunToFile(exe_, {"T"}, "", "/dev/full"), 1);
  EXPECT_FALSE(PathExists(gbak_ + ".calls"));
  EXPECT_FALSE(PathExists(zip_ + ".calls"));
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    logs.push_back(entry.path().string());
  }
  ASSERT_EQ(logs.size(), 1u);
  std::string base = logs[0].substr(0, logs[0].size() - 4);
  std::string ignored;
  EXPECT_EQ(Report(ReadFileBytes(logs[0]), ignored),
            ExpectedLog({"   Stopped: console - not run: save, restore, ZIP"}, base));

  EXPECT_EQ(RunToFile(exe_, {}, "", "/dev/full"), 1);
  EXPECT_EQ(Read("Example_Task", "Active"), "<missing>");
}

TEST_F(ProgramTest, ARefusedSettingsWriteEndsTheProcessWithExitCodeOne) {
  const std::string message = "Unhandled error (settings): Unable to write to " + ini_ + "." + kNl;
  if (kWindows) {
    // Wine runs as root here and ignores the read-only attribute; a folder
    // in the settings file's place refuses every write all the same.
    std::filesystem::create_directory(ini_);
    const RunResult run = Run({"Nightly"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, message);
    return;
  }
  // A settings file its owner made read-only, for a user who is not root.
  WriteFileBytes(ini_, "[ABOUT]\r\n");
  MakeReadOnly(ini_);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  const std::string out = dir_.Join("out.txt");
  EXPECT_EQ(
      RunToFile("/usr/bin/setpriv",
                {"--reuid=65534", "--regid=65534", "--clear-groups", exe_, "Nightly"}, "", out),
      1);
  // The start is offered to the record, which that user cannot write either.
  EXPECT_EQ(ReadFileBytes(out), message + "      Error: write file " +
                                    dir_.Join("vorta_lemsk.runs") + " - Permission denied" + kNl);
  EXPECT_EQ(ReadFileBytes(ini_), "[ABOUT]\r\n");
}

// A settings or options file this account may not read is said so, by a
// run and by every option, instead of reading as one without the task.
TEST_F(ProgramTest, AFileTheAccountCannotReadEndsTheProcessWithExitCodeOne) {
  if (kWindows) GTEST_SKIP() << "POSIX: Wine's files keep no modes for another account";
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  const std::string out = dir_.Join("out.txt");
  const auto as_nobody = [this, &out](const std::vector<std::string>& args) {
    std::vector<std::string> items = {"--reuid=65534", "--regid=65534", "--clear-groups", exe_};
    items.insert(items.end(), args.begin(), args.end());
    return RunToFile("/usr/bin/setpriv", items, "", out);
  };
  for (const std::string* file : {&ini_, &box_.cfg}) {
    SCOPED_TRACE(*file);
    WriteFileBytes(ini_, "[Nightly]\r\nActive=1\r\n");
    std::filesystem::permissions(ini_, std::filesystem::perms(0644));
    WriteFileBytes(box_.cfg, "[Run]\r\nExitCodes=1\r\n");
    std::filesystem::permissions(box_.cfg, std::filesystem::perms(0644));
    std::filesystem::permissions(*file, std::filesystem::perms(0600));
    const std::string before = Ini();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"Nightly"}, {"--list"}, {"--check", "Nightly"}, {}}) {
      EXPECT_EQ(as_nobody(args), 1);
      EXPECT_EQ(ReadFileBytes(out), "Unhandled error (settings): Unable to read " + *file +
                                        " - Permission denied." + kNl);
    }
    EXPECT_EQ(Ini(), before);
  }
}

TEST_F(TaskRunTest, ADestinationOnADriveThatCannotBeWrittenIsStoppedAtTheDriveGate) {
  const std::string error = "Error in : vorta_lemsk T";
  if (kWindows) {
    // Neither Q: nor the share \\server\share is there in the test prefix.
    for (const std::string& dest :
         {std::string("Q:\\backup\\"), std::string("\\\\server\\share\\")}) {
      SetRunnableTask(0, 0, 0);
      WriteSettingText(ini_, "T", "NameDir_dest", dest);
      const RunResult run = Run({"T"});
      EXPECT_EQ(run.output,
                Console({"", error, std::string("   Disk: ") + dest[0] + " - ReadOnly", ""}));
      EXPECT_FALSE(PathExists(gbak_ + ".calls"));
    }
    return;
  }
  // A read-only file system, mounted in a mount namespace of its own.
  const std::string ro = dir_.Join("ro");
  CreateFolder(ro);
  SetRunnableTask(0, 0, 0);
  WriteSettingText(ini_, "T", "NameDir_dest", ro + "/sub/");
  const std::string out = dir_.Join("out.txt");
  EXPECT_EQ(
      RunToFile("/usr/bin/unshare",
                {"-m", "sh", "-c", "mount -t tmpfs -o ro tmpfs " + ro + " && exec " + exe_ + " T"},
                "", out),
      0);
  EXPECT_EQ(ReadFileBytes(out), Console({"", error, "   Disk: / - ReadOnly", ""}));
  EXPECT_FALSE(PathExists(gbak_ + ".calls"));
}

// A folder that any account but its owner may write, sticky or not, is
// refused before any file of the run exists, unless vorta_lemsk.cfg says
// that its modes are not to be trusted; a folder only its owner may write
// runs, and under the usual umask 022 each file of the run is its owner's
// only. (Owners, links and the folders above: the fault table.)
TEST_F(TaskRunTest, FolderModesAtTheGateAndTheModesOfARunsFiles) {
  if (kWindows) GTEST_SKIP() << "POSIX folder modes and umask";
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool empty_dest;  // the destination is the program's folder
    fs::perms mode;
    bool refused;
    bool trusted;  // [Run] TrustDestination=1
  };
  const Case cases[] = {
      {"0777", false, fs::perms(0777), true, false},
      {"0777, program's folder", true, fs::perms(0777), true, false},
      {"1777", false, fs::perms(01777), true, false},
      {"0775", false, fs::perms(0775), true, false},
      {"0757", false, fs::perms(0757), true, false},
      {"0755", false, fs::perms(0755), false, false},
      {"0777, trusted", false, fs::perms(0777), false, true},
  };
  const std::string out = dir_.Join("out.txt");
  const fs::perms program_dir_mode = fs::status(dir_.path()).permissions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), std::string("[Run]\r\nExitCodes=1\r\n") +
                                                     (c.trusted ? "TrustDestination=1\r\n" : ""));
    SetRunnableTask(1, 0, 1);
    if (c.empty_dest) WriteSettingText(ini_, "T", "NameDir_dest", "");
    const std::string folder = c.empty_dest ? dir_.path() + kSep : out_;
    fs::permissions(folder, c.mode);
    const std::vector<std::string> before = Lines(ReadFileBytes(gbak_ + ".calls"));
    const int code = RunToFile("/bin/sh", {"-c", "umask 022 && exec " + exe_ + " T"}, "", out);
    fs::permissions(dir_.path(), program_dir_mode);
    if (c.refused) {
      EXPECT_EQ(code, 2);
      // The program's own folder is first of all the settings file's.
      const std::string kind = c.empty_dest ? "Settings" : "Folder";
      EXPECT_EQ(ReadFileBytes(out),
                Console({"", "Error in : vorta_lemsk T",
                         "   " + kind + ": " + folder + " - writable by others", ""}));
      EXPECT_EQ(Lines(ReadFileBytes(gbak_ + ".calls")), before);
      EXPECT_TRUE(fs::is_empty(out_));
      continue;
    }
    EXPECT_EQ(code, 0) << ReadFileBytes(out);
    std::string base;
    Report(ReadFileBytes(out), base);
    ASSERT_FALSE(base.empty()) << ReadFileBytes(out);
    for (const std::string& file : {base, base + ".gdb", base + ".log", base + ".zip"}) {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600)) << file;
    }
  }
}

TEST_F(TaskRunTest, OnATerminalThePasswordIsNotEchoedAndTheScreenIsCleared) {
  if (kWindows) GTEST_SKIP() << "runs the program on a pseudo-terminal with script(1)";
  SetTask("Active=1\nNameDB_full=db\nNameDir_dest=" + out_ + "\nRestore=0\n");
  const std::string typed = dir_.Join("typed.sh");
  const std::string screen = dir_.Join("screen.txt");
  // Each answer is typed after its prompt has had time to show.
  WriteFileBytes(typed, "sleep 1; printf 'alice\\n'; sleep 1; printf 's3cret\\n'; sleep 1\n");
  const std::string command =
      "sh " + typed + " | script -qec '" + exe_ + " T' /dev/null >" + screen + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string output = ReadFileBytes(screen);
  const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
  EXPECT_NE(output.find("Input  User=alice\r\n" + clear + "Input  Password=" + clear),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
  ASSERT_EQ(Calls(gbak_).size(), 1u);
  EXPECT_NE(Calls(gbak_)[0].find("|-user|alice"), std::string::npos);
  EXPECT_EQ(Environments(gbak_), std::vector<std::string>{"ISC_PASSWORD=s3cret"});
}

// Options come before the settings file is touched: it keeps its bytes and
// its time, none is made where there is none, no lock file is made beside
// it or the record, and no tool starts.
TEST_F(TaskRunTest, OptionsWriteNothingAndStartNoTool) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // the first lines of the output
    std::vector<std::string> holds;  // lines found further on
  };
  const std::vector<std::string> help_holds = {
      "Settings file: " + ini_,
      "  --check NameTask        what a run of the task would find; changes nothing",
      "  Keep=N                      default 0",
      "  [Run] CopyTimeout=1..86400      default 60",
      "  3  the run started and a step failed"};
  const std::string help_first =
      "Usage: vorta_lemsk NameTask        run the task [NameTask] of the settings file";
  std::vector<Case> cases = {
      {{"--help"}, 0, {help_first}, help_holds},
      {{"-h"}, 0, {help_first}, help_holds},
      {{"--version"},
       0,
       {std::string("vorta_lemsk ") + VL_PROJECT_VERSION + (kWindows ? " (Windows)" : " (Linux)")},
       {}},
      {{"--list"}, 0, {"T   Active    no run recorded"}, {}},
      {{"--check", "T"}, 0, {"OK"}, {}},
      {{"--check"}, 2, {"Refused: the task name is empty"}, {}},
      {{"--bogus", "T"}, 2, {"Unknown option: --bogus", help_first}, help_holds},
      {{"-"}, 2, {"Unknown option: -", help_first}, {}},
  };
  // Windows' own way to ask for the usage; elsewhere "/?" is a task name.
  if (kWindows) cases.push_back({{"/?"}, 0, {help_first}, help_holds});
  for (const bool with_file : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + (with_file ? "" : ", no settings file"));
      std::filesystem::remove(ini_);
      if (with_file) SetRunnableTask(1, 0, 1);
      if (with_file) WriteFileBytes(dir_.Join("vorta_lemsk.runs"), "");
      if (with_file && !kWindows) std::filesystem::permissions(ini_, std::filesystem::perms(0600));
      const std::string before = with_file ? Ini() : "";
      const auto time =
          with_file ? std::filesystem::last_write_time(ini_) : std::filesystem::file_time_type();
      const RunResult run = Run(c.args);
      const std::vector<std::string> lines = Lines(run.output);
      // Without a settings file there is no task to check.
      const bool refused_check = !with_file && c.args.size() == 2 && c.args[0] == "--check";
      EXPECT_EQ(run.exit_code, refused_check ? 2 : c.code) << run.output;
      if (with_file) {
        ASSERT_GE(lines.size(), c.lines.size()) << run.output;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.lines.size()), c.lines);
        for (const std::string& line : c.holds) {
          EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                              << run.output;
        }
        EXPECT_EQ(Ini(), before);
        EXPECT_EQ(std::filesystem::last_write_time(ini_), time);
      } else {
        EXPECT_FALSE(PathExists(ini_));
      }
      EXPECT_FALSE(PathExists(gbak_ + ".calls"));
      EXPECT_FALSE(PathExists(zip_ + ".calls"));
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
      }
    }
  }
}

// "--" ends the options: a task whose name starts with "-" runs as any.
TEST_F(TaskRunTest, ADoubleHyphenRunsATaskWhoseNameStartsWithAHyphen) {
  SetIni("[-x]\nActive=0\n");
  const RunResult run = Run({"--", "-x"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, Console({"This task : -x -> not Active"}));
  EXPECT_EQ(Read("-x", "Restore"), "1");
  EXPECT_NE(Read("ABOUT", "EXEC_last"), "<missing>");
}

TEST_F(TaskRunTest, ListShowsEveryTaskAndWhetherItIsActive) {
  SetIni(
      "[ABOUT]\nPRG=x\n[COMMON]\nfullName_gbak_exe=g\n[Nightly]\nActive=1\n[Off]\nActive=0\n"
      "[My Task]\nActive=yes\n[Example_Task]\nActive=2\n");
  const RunResult run = Run({"--list"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, Console({"Nightly       Active    no run recorded",
                                 "Off           inactive  no run recorded",
                                 "My Task       inactive  no run recorded",
                                 "Example_Task  Active    no run recorded"}));
}

// The last run of each task comes from the run record, which --list only
// reads.
TEST_F(TaskRunTest, ListShowsEachTasksLastRunFromTheRecord) {
  SetRunnableTask(1, 0, 0, "[Off]\nActive=0\n[Never]\nActive=1\n");
  ASSERT_EQ(Run({"T"}).exit_code, 0);
  ASSERT_EQ(Run({"off"}).exit_code, 0);
  const std::string record = dir_.Join("vorta_lemsk.runs");
  const std::string before = ReadFileBytes(record);
  const RunResult run = Run({"--list"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 3u) << run.output;
  const std::string when = "[0-3][0-9]\\.[01][0-9]\\.20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("T      Active    good    " + when)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("Off    inactive  refused " + when + " \\(not Active\\)")))
      << lines[1];
  EXPECT_EQ(lines[2], "Never  Active    no run recorded");
  EXPECT_EQ(ReadFileBytes(record), before);
}

// What --check finds, one line each; "OK" when nothing; 2 when a run would
// be refused. The settings file stays as it was.
TEST_F(TaskRunTest, CheckReportsWhatARunWouldFind) {
  namespace fs = std::filesystem;
  const std::string out = out_.substr(0, out_.size() - 1);
  const std::string missing = dir_.Join("no-tool");
  struct Case {
    const char* name;
    std::string extra;  // keys after the runnable task's
    std::vector<std::string> findings;
    int code;
    std::string task = "T";
    bool posix_only = false;
    std::function<void()> before = [] {};
  };
  const std::vector<Case> cases = {
      {"runnable", "", {"OK"}, 0},
      {"misspelt key",
       "Kepp=3\nFoo=1\n",
       {"Key Kepp: no task key; did you mean Keep?", "Key Foo: no task key"},
       0},
      {"a value the write-back changes",
       "Active=yes\nKeep=two\n",
       {"Active=yes is read as 0 and written back so", "Keep=two is read as 0",
        "Refused: not Active"},
       2},
      {"no final separator",
       "NameDir_dest=" + out + "\n",
       {"NameDir_dest=" + out + " does not end in " + kSep + ": it means " + dir_.path() + kSep +
        " and is written back so"},
       0},
      {"gbak missing",
       "",
       {"Refused: gbak.exe - not found : " + missing},
       2,
       "T",
       false,
       [this, &missing] { WriteSettingText(ini_, "COMMON", "fullName_gbak_exe", missing); }},
      {"archiver missing",
       "",
       {"ZIP is on, but wzzip - not found : " + missing},
       0,
       "T",
       false,
       [this, &missing] { WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", missing); }},
      {"another case", "", {"Task t matches the section [T] only in another case"}, 0, "t"},
      {"no section",
       "",
       {"No section [Nope]: a run adds it, not active", "Refused: not Active",
        "Refused: NameDB_full is Empty"},
       2,
       "Nope"},
      {"destination writable by others",
       "",
       {"Refused: Folder: " + out_ + " - writable by others"},
       2,
       "T",
       true,
       [this] { fs::permissions(out_, fs::perms(0777)); }},
      {"destination missing",
       "NameDir_dest=" + dir_.Join("missing") + kSep + "\n",
       {"Refused: Folder: " + dir_.Join("missing") + kSep + " - not found"},
       2},
      {"tools without an execute right",
       "",
       {"gbak.exe - cannot be started (no execute right) : " + gbak_,
        "ZIP is on, but wzzip - cannot be started (no execute right) : " + zip_},
       0,
       "T",
       true,
       [this] {
         fs::permissions(gbak_, fs::perms(0644));
         fs::permissions(zip_, fs::perms(0644));
       }},
      // A run would go on without its metrics; a monitor would never hear.
      {"a metrics folder that is not there",
       "",
       {"MetricsDir: " + dir_.Join("no-metrics") + kSep + " - not found"},
       2,
       "T",
       false,
       [this] {
         WriteFileBytes(box_.cfg, Crlf("[Run]\nMetricsDir=" + dir_.Join("no-metrics") + "\n"));
         if (!kWindows) fs::permissions(box_.cfg, fs::perms(0600));
       }},
      {"no credentials: a scheduled run sends the built-in ones",
       "User=\nPassword=\n",
       {"User: empty; a run without a terminal sends the fallback credentials, the built-in ones",
        "Password: empty; a run without a terminal sends the fallback credentials, the built-in "
        "ones"},
       0},
      {"no password: a scheduled run sends vorta_lemsk.cfg's",
       "Password=\n",
       {"Password: empty; a run without a terminal sends the fallback credentials of "
        "vorta_lemsk.cfg"},
       0,
       "T",
       false,
       [this] {
         const std::string cfg = dir_.Join("vorta_lemsk.cfg");
         WriteFileBytes(cfg, "[Fallback]\r\nPassword=x\r\n");
         if (!kWindows) fs::permissions(cfg, fs::perms(0600));
       }},
      {"a password others may read",
       "",
       {"The settings file holds a password and others may read it: chmod 600 " + ini_},
       0,
       "T",
       true,
       [this] { fs::permissions(ini_, fs::perms(0644)); }},
      {"a relative destination",
       "NameDir_dest=missing-out" + std::string(1, kSep) + "\n",
       {"NameDir_dest=missing-out" + std::string(1, kSep) +
            " is relative: it depends on the folder the program is started in",
        "Refused: Folder: " + fs::current_path().string() + kSep + "missing-out" + kSep +
            " - not found"},
       2},
      // Two good runs, recorded on two days.
      {"the runs the Keep rules keep",
       "Keep=1\nKeepDaily=2\n",
       {"Keep: keeps the run of 02.01.2026 02:00:00 (Keep, KeepDaily)",
        "Keep: keeps the run of 01.01.2026 02:00:00 (KeepDaily)"},
       0,
       "T",
       false,
       [this] {
         const std::string ini = Ini();
         SetRunnableTask(1, 0, 1);
         Run({"T"});
         Run({"T"});
         WriteFileBytes(ini_, ini);
         const std::string record = dir_.Join("vorta_lemsk.runs");
         std::vector<std::string> bases;
         std::string text;
         for (std::string line : Lines(ReadFileBytes(record))) {
           const size_t at = line.find("\tbase=") + 6;
           const std::string base = line.substr(at, line.find('\t', at) - at);
           if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
           const size_t stamp = line.find("stamp=") + 6;
           line.replace(stamp, 14, base == bases[0] ? "20260101020000" : "20260102020000");
           text += line + "\r\n";
         }
         WriteFileBytes(record, text);
         fs::remove(gbak_ + ".calls");
       }},
      {"a record the program refuses: every run would fail",
       "",
       {"Refused: Record: " + dir_.Join("vorta_lemsk.runs") +
        " - not used: another account's, not a regular file or writable by others"},
       2,
       "T",
       true,
       [this] {
         WriteFileBytes(dir_.Join("vorta_lemsk.runs"), "");
         fs::permissions(dir_.Join("vorta_lemsk.runs"), fs::perms(0664));
       }},
      {"misspelt options: said, the run would run",
       "",
       {"vorta_lemsk.cfg: Key Archivr in [Run]: not read; did you mean Archiver?",
        "vorta_lemsk.cfg: Key ExitCode in [Run]: not read; did you mean ExitCodes?",
        "vorta_lemsk.cfg: Section [Fallbak]: not read; did you mean [Fallback]?"},
       0,
       "T",
       false,
       [this] {
         WriteFileBytes(box_.cfg, "[Run]\r\nArchivr=builtin\r\nExitCode=1\r\n[Fallbak]\r\nUser=x\r\n");
         if (!kWindows) fs::permissions(box_.cfg, fs::perms(0600));
       }},
      // (Last: the options file stays.) Every key it holds is one the
      // program reads: no finding.
      {"archiver missing, the built-in writer chosen",
       "",
       {"OK"},
       0,
       "T",
       false,
       [this, &missing] {
         WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", missing);
         WriteFileBytes(box_.cfg,
                        "[Run]\r\nArchiver=builtin\r\nArchiveEngine=zlib\r\nCopyTimeout=60\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && kWindows) continue;
    fs::permissions(out_, fs::perms(0755));
    std::error_code ec;
    fs::remove(box_.cfg, ec);
    if (!kWindows) {
      fs::permissions(gbak_, fs::perms(0755));
      fs::permissions(zip_, fs::perms(0755));
    }
    std::filesystem::remove(dir_.Join("vorta_lemsk.cfg"));
    fs::remove(dir_.Join("vorta_lemsk.runs"), ec);
    SetRunnableTask(1, 0, 1);
    // A later key of the same name is never read: the case's keys go first.
    if (!c.extra.empty()) {
      std::string ini = Ini();
      ini.insert(ini.find("[T]\r\n") + 5, Crlf(c.extra));
      WriteFileBytes(ini_, ini);
    }
    // As the program makes it; a test's file has the umask's mode.
    if (!kWindows) fs::permissions(ini_, fs::perms(0600));
    c.before();
    const std::string before = Ini();
    const auto time = fs::last_write_time(ini_);
    const RunResult run = Run({"--check", c.task});
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.output, Console(c.findings));
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(fs::last_write_time(ini_), time);
    EXPECT_FALSE(PathExists(gbak_ + ".calls"));
  }
  fs::permissions(out_, fs::perms(0755));
}

// A misspelt option of vorta_lemsk.cfg is said in every run, as a task
// key's is.
TEST_F(TaskRunTest, AMisspeltOptionIsSaidInEveryRun) {
  SetRunnableTask(0, 0, 0);
  WriteFileBytes(box_.cfg, "[Run]\r\nMetricDir=/tmp\r\n");
  if (!kWindows) std::filesystem::permissions(box_.cfg, std::filesystem::perms(0600));
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string line =
      "   Warning: vorta_lemsk.cfg: Key MetricDir in [Run]: not read; did you mean MetricsDir?";
  EXPECT_NE(run.output.find(kNl + line + kNl), std::string::npos) << run.output;
}

// --list NAME: the task's runs from the record, newest first, with their
// files and whether each is still there; --json the same for a script.
TEST_F(TaskRunTest, ListOfATaskShowsItsRunsAndTheirFiles) {
  SetRunnableTask(1, 0, 0, "[Other]\nActive=0\n");
  std::string good_base;
  Report(Run({"T"}).output, good_base);
  SetMode(gbak_, "c:none");
  ASSERT_EQ(Run({"t"}).exit_code, 0);
  SetMode(gbak_, "");
  std::filesystem::remove(good_base);

  const std::string when = "[0-3][0-9]\\.[01][0-9]\\.20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  const RunResult text = Run({"--list", "T"});
  EXPECT_EQ(text.exit_code, 0);
  const std::vector<std::string> lines = Lines(text.output);
  ASSERT_GE(lines.size(), 4u) << text.output;
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex("failed  " + when + "  [0-9]+ s  \\(restore: size=0\\)")))
      << text.output;
  const auto good = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("good", 0) == 0;
  });
  ASSERT_NE(good, lines.end()) << text.output;
  EXPECT_TRUE(std::regex_match(*good, std::regex("good    " + when + "  [0-9]+ s"))) << *good;
  EXPECT_EQ(*(good + 1), "   " + good_base + "  16 bytes  gone");
  EXPECT_EQ(*(good + 2), "   " + good_base + ".gdb  16 bytes");
  EXPECT_EQ((good + 3)->rfind("   " + good_base + ".log  ", 0), 0u) << text.output;
  EXPECT_EQ(Run({"--list", "Other"}).output, Console({"no run recorded"}));

  Json runs;
  const RunResult json = Run({"--list", "T", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  ASSERT_TRUE(JsonReader(json.output).Read(runs)) << json.output;
  ASSERT_EQ(runs.kind, Json::kArray);
  ASSERT_EQ(runs.items.size(), 2u) << json.output;
  EXPECT_EQ(runs[0]["verdict"].text, "failed");
  // The reason is the run's first failure.
  EXPECT_EQ(runs[0]["reason"].text, "restore: size=0");
  EXPECT_EQ(runs[0]["task"].text, "t");
  EXPECT_EQ(runs[0]["exit_code"].number, 3);
  const Json& last_good = runs[1];
  EXPECT_EQ(last_good["verdict"].text, "good");
  EXPECT_TRUE(std::regex_match(
      last_good["start"].text,
      std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << last_good["start"].text;
  EXPECT_EQ(last_good["duration_seconds"].kind, Json::kNumber);
  EXPECT_EQ(last_good["folder"].text, out_);
  ASSERT_EQ(last_good["files"].items.size(), 3u);
  EXPECT_EQ(out_ + last_good["files"][0]["name"].text, good_base);
  EXPECT_EQ(last_good["files"][0]["size"].number, 16);
  EXPECT_FALSE(last_good["files"][0]["present"].flag);
  EXPECT_TRUE(last_good["files"][1]["present"].flag);

  Json tasks;
  ASSERT_TRUE(JsonReader(Run({"--list", "--json"}).output).Read(tasks));
  ASSERT_EQ(tasks.items.size(), 2u);
  EXPECT_EQ(tasks[0]["task"].text, "T");
  EXPECT_TRUE(tasks[0]["active"].flag);
  EXPECT_EQ(tasks[0]["last_run"]["verdict"].text, "failed");
  EXPECT_EQ(tasks[0]["last_good_run"]["start"].text, last_good["start"].text);
  EXPECT_EQ(tasks[1]["task"].text, "Other");
  EXPECT_FALSE(tasks[1]["active"].flag);
  EXPECT_EQ(tasks[1]["last_run"].kind, Json::kNull);
}

// --list --json is UTF-8 whatever the names: on POSIX a name that is none
// is given with U+FFFD and its exact bytes in name_hex, control characters
// escaped; on Windows the names come from the ANSI code page (1252 here).
// Python's json parses it from bytes decoded strictly as UTF-8.
TEST_F(TaskRunTest, ListAsJsonIsUtf8ForEveryName) {
  struct Name {
    std::string bytes;  // the file's name as the record holds it
    std::string name;   // "name" as UTF-8 on Windows
  };
  const Name names[] = {
      {"caf\xE9_1_arc", "caf\xC3\xA9_1_arc"},      // Latin-1
      {"\xFF\xFE_2_arc", "\xC3\xBF\xC3\xBE_2_arc"},  // no UTF-8 at all
      {"a\x01" "b\x7F_3_arc", ""},                 // control characters
      {"caf\xC3\xA9_4_arc", "caf\xC3\x83\xC2\xA9_4_arc"},  // UTF-8 already
  };
  SetRunnableTask(0, 0, 0);
  std::string record;
  for (const Name& n : names) {
    record += "task=T\tstamp=20200101000000\tverdict=good\tfolder=" + out_ + "\tbase=" + n.bytes +
              "\tmade=16,1,1," + n.bytes + "\r\n";
  }
  WriteFileBytes(dir_.Join("vorta_lemsk.runs"), record);
  const RunResult json = Run({"--list", "T", "--json"});
  ASSERT_EQ(json.exit_code, 0);
  std::string hex_of_names;
  for (const Name& n : names) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : n.bytes) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    hex_of_names = hex + (hex_of_names.empty() ? "" : ",") + hex_of_names;
  }
  if (kWindows) {
    // No Python here: the names in UTF-8 from code page 1252, no name_hex.
    for (const Name& n : names) {
      if (!n.name.empty()) {
        EXPECT_NE(json.output.find(n.name), std::string::npos) << n.name;
      }
    }
    EXPECT_EQ(json.output.find("name_hex"), std::string::npos) << json.output;
    return;
  }
  const std::string listed = dir_.Join("list.json");
  WriteFileBytes(listed, json.output);
  const char* const kCheck = R"py(
import json, sys
runs = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'strict'))
want = [bytes.fromhex(h) for h in sys.argv[2].split(',')]
assert len(runs) == len(want), runs
for run, raw in zip(runs, want):
    f = run['files'][0]
    assert f['name'] == raw.decode('utf-8', 'replace'), (f, raw)
    valid = True
    try:
        raw.decode('utf-8', 'strict')
    except UnicodeDecodeError:
        valid = False
    assert ('name_hex' in f) == (not valid), f
    if not valid:
        assert bytes.fromhex(f['name_hex']) == raw, f
)py";
  const RunResult check = RunCaptured("/usr/bin/python3", {"-c", kCheck, listed, hex_of_names});
  EXPECT_EQ(check.exit_code, 0) << check.output << json.output;
  const RunResult all = Run({"--list", "--json"});
  WriteFileBytes(listed, all.output);
  const RunResult strict = RunCaptured(
      "/usr/bin/python3",
      {"-c", "import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8','strict'))",
       listed});
  EXPECT_EQ(strict.exit_code, 0) << strict.output << all.output;
}

// Every run shows, right after its task line and in its log too, what the
// check finds in the task's own keys and values.
TEST_F(TaskRunTest, ARunShowsWhatTheCheckFindsInItsSection) {
  const std::string out = out_.substr(0, out_.size() - 1);
  SetRunnableTask(0, 0, 0, "Kepp=3\n");
  std::string ini = Ini();
  ini.replace(ini.find("ZIP=0"), 5, "ZIP=00");
  ini.replace(ini.find("NameDir_dest=" + out_), 13 + out_.size(), "NameDir_dest=" + out);
  WriteFileBytes(ini_, ini);
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 0);
  std::string base;
  std::vector<std::string> expected = ExpectedReport({"      file: {B} size=16"}, base);
  const std::vector<std::string> report = Report(run.output, base);
  expected = ExpectedReport({"      file: {B} size=16"}, base);
  const std::vector<std::string> warnings = {
      "   Warning: Key Kepp: no task key; did you mean Keep?",
      "   Warning: ZIP=00 is read as 0 and written back so",
      "   Warning: NameDir_dest=" + out + " does not end in " + kSep + ": it means " + dir_.path() +
          kSep + " and is written back so"};
  expected.insert(expected.begin() + 4, warnings.begin(), warnings.end());
  EXPECT_EQ(report, expected);
  std::string ignored;
  expected.erase(expected.begin());
  EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), expected);
}

// PowerShell 5's "Out-File -Encoding utf8" writes a byte-order mark.
TEST_F(TaskRunTest, ASettingsFileWithAUtf8MarkRunsItsFirstTask) {
  const std::string mark = "\xEF\xBB\xBF";
  WriteFileBytes(ini_, mark + Crlf("[T]\nActive=1\nNameDB_full=" + std::string(kDb) +
                                   "\nNameDir_dest=" + out_ +
                                   "\nUser=U\nPassword=P\nRestore=0\n"
                                   "[COMMON]\nfullName_gbak_exe=" +
                                   gbak_ + "\nfullName_wzzip_exe=" + zip_ + "\n"));
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("   Save: " + std::string(kDb) + " -> "), std::string::npos)
      << run.output;
  EXPECT_EQ(Calls(gbak_).size(), 1u);
  const std::string ini = Ini();
  EXPECT_EQ(ini.substr(0, 3), mark);
  EXPECT_EQ(ini.find("[T]", 4), std::string::npos) << ini;
  EXPECT_NE(ini.find("[ABOUT]"), std::string::npos) << ini;
}

}  // namespace

// With DelTmpFile=1 the backup goes only once the archive that holds the
// restored database is on the disk: an archive that cannot be synced
// fails its step, whichever writes it, and the backup stays.
TEST_F(TaskRunTest, TheBackupStaysUntilItsArchiveIsOnTheDisk) {
  box_.UseFaultsProgram();
  for (const bool builtin : {false, true}) {
    SCOPED_TRACE(builtin ? "builtin" : "archiver");
    WriteFileBytes(box_.cfg, builtin ? "[Run]\r\nArchiver=builtin\r\n" : "");
    SetRunnableTask(1, 1, 1);
    RunResult run;
    {
      const ScopedEnv fail("VL_FAIL", "sync:1:.zip");
      run = Run({"T"});
    }
    std::string base;
    const std::vector<std::string> lines = Report(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    const std::string error = "      Error for ZIP: " + base + ".zip" + kDiskFull;
    EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end()) << run.output;
    EXPECT_TRUE(PathExists(base)) << "the backup stays";
    EXPECT_EQ(run.output.find("   Delete: " + base + kNl), std::string::npos) << run.output;
  }
}

// The program's own ZIP writer ([Run] Archiver=builtin) in a task run.
class BuiltinZipRunTest : public TaskRunTest {
 protected:
  void SetUp() override {
    WriteFileBytes(box_.cfg, "[Run]\r\nArchiver=builtin\r\nArchiveLevel=1\r\n");
  }
  // The report with the archive's sizes as "*": they are the writer's.
  std::vector<std::string> MaskedReport(const std::string& text, std::string& base) {
    std::vector<std::string> lines = Report(text, base);
    const std::string archive_line = "      file: " + base + ".zip size=";
    for (std::string& line : lines) {
      if (line.rfind(archive_line, 0) == 0) line = archive_line + "*";
    }
    return lines;
  }
  // The bare names of the archive's entries, in the order they stand in it.
  static std::vector<std::string> EntriesIn(const std::string& archive,
                                            const std::vector<std::string>& names) {
    const std::string bytes = ReadFileBytes(archive);
    std::vector<std::pair<size_t, std::string>> found;
    for (const std::string& name : names) {
      // Each local header's name follows its fixed 30 bytes.
      const size_t at = bytes.find(name + "UT");
      if (at != std::string::npos) found.emplace_back(at, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> entries;
    for (const auto& item : found) entries.push_back(item.second);
    return entries;
  }
};

// A run restored in one command with the stand-in gbak: the backup taken
// out of the archive by the program's own reader into a folder of its own
// beside the target, gbak -c with the password in its environment only,
// that folder gone afterwards, exit code 0 without ExitCodes; a target
// that is there refused (exit code 2) and untouched.
TEST_F(BuiltinZipRunTest, RestoreHandsTheArchivedBackupToGbak) {
  SetRunnableTask(1, 0, 1);
  std::string base;
  Report(Run({"T"}).output, base);
  ASSERT_FALSE(base.empty());
  const std::string bare = base.substr(out_.size());
  const std::string target = box_.dir.Join("restored.fdb");
  const RunResult restored = Run({"--restore", "T", target});
  EXPECT_EQ(restored.exit_code, 0) << restored.output;
  const std::vector<std::string> calls = Calls(gbak_);
  ASSERT_EQ(calls.size(), 3u);
  const std::string extracted = bare + "|" + target + "|-user|U";
  EXPECT_EQ(calls[2].rfind("-c|" + box_.dir.path() + kSep + ".vorta_lemsk-restore-", 0), 0u)
      << calls[2];
  EXPECT_EQ(calls[2].substr(calls[2].size() - extracted.size()), extracted);
  EXPECT_EQ(Environments(gbak_).back(), "ISC_PASSWORD=P");
  EXPECT_EQ(restored.output.find("|P"), std::string::npos);
  EXPECT_TRUE(PathExists(target));
  for (const auto& entry : std::filesystem::directory_iterator(box_.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".vorta_lemsk-restore-"), std::string::npos);
  }
  WriteFileBytes(target, "mine");
  const RunResult again = Run({"--restore", "T", target});
  EXPECT_EQ(again.exit_code, 2) << again.output;
  EXPECT_NE(again.output.find("   " + target + " - exists" + kNl), std::string::npos)
      << again.output;
  EXPECT_EQ(ReadFileBytes(target), "mine");
  EXPECT_EQ(Calls(gbak_).size(), 3u);
}

// The report reads as with the archiver tool, whose lines ("adding: ...")
// do not appear; no tool is started for the archive, which holds the
// files in the steps' order.
TEST_F(BuiltinZipRunTest, ReportsAsTheArchiverDidAndKeepsTheOrder) {
  const std::string zip_z = "      file: {Z} size=*";
  struct Case {
    int restore, del;
    std::vector<std::string> steps;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {1,
       0,
       {kFileB, kZipB, zip_z, kRestoreLine, kFileR, "   ZIP: {R} -> {Z}", zip_z},
       {"{B}", "{R}", "{L}"}},
      {1,
       1,
       {kFileB, kRestoreLine, kFileR, "   ZIP: {R} -> {Z}", zip_z, "   Delete: {B}"},
       {"{R}", "{L}"}},
      {0, 0, {kFileB, kZipB, zip_z}, {"{B}", "{L}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Restore=" + std::to_string(c.restore) + " DelTmpFile=" + std::to_string(c.del));
    SetRunnableTask(c.restore, c.del, 1);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 0);
    std::string base;
    const std::vector<std::string> report = MaskedReport(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    std::vector<std::string> expected = ExpectedReport(c.steps, base);
    EXPECT_EQ(report, expected) << run.output;
    EXPECT_EQ(run.output.find("adding"), std::string::npos);
    EXPECT_TRUE(Calls(zip_).empty());
    const std::string bare = base.substr(out_.size());
    std::vector<std::string> names, entries;
    for (const char* name : {"{B}", "{R}", "{L}"}) names.push_back(Expand(name, bare));
    for (const std::string& name : c.entries) entries.push_back(Expand(name, bare));
    EXPECT_EQ(EntriesIn(base + ".zip", names), entries);
  }
}

// A write that fails fails its step with the system's reason; the archive
// is as it was, and the later steps add their files to it.
TEST_F(BuiltinZipRunTest, AFailedWriteFailsItsStepAndTheRunGoesOn) {
  box_.UseFaultsProgram();
  // The new archive's creation is the first write, the entry's header the
  // second.
  const ScopedEnv fail("VL_FAIL", "write:2:.zip");
  SetRunnableTask(1, 0, 1);
  const RunResult run = Run({"T"});
  std::string base;
  const std::vector<std::string> report = MaskedReport(run.output, base);
  ASSERT_FALSE(base.empty()) << run.output;
  const std::string error = "      Error for ZIP: {Z} - ";
  const std::vector<std::string> expected =
      ExpectedReport({kFileB, kZipB, error + "*", kRestoreLine, kFileR, "   ZIP: {R} -> {Z}",
                      "      file: {Z} size=*"},
                     base);
  ASSERT_EQ(report.size(), expected.size()) << run.output;
  for (size_t i = 0; i < report.size(); ++i) {
    const std::string& want = expected[i];
    if (want.size() > 1 && want.back() == '*' && want.rfind(Expand(error, base), 0) == 0) {
      EXPECT_EQ(report[i].rfind(Expand(error, base), 0), 0u) << report[i];
      if (!kWindows) {
        EXPECT_EQ(report[i], Expand(error, base) + "No space left on device");
      }
    } else {
      EXPECT_EQ(report[i], want);
    }
  }
  const std::string bare = base.substr(out_.size());
  EXPECT_EQ(EntriesIn(base + ".zip", {bare, bare + ".gdb", bare + ".log"}),
            (std::vector<std::string>{bare + ".gdb", bare + ".log"}));
}

// The names in `folder`, sorted.
static std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// CopyTo a folder: a good run's files copied byte for byte, reported after
// the closing block and recorded; Keep=1 over three runs removes the first
// run's files and their copies, and a copy changed since its run is
// reported and kept, and with it its run's log and line.
TEST_F(TaskRunTest, CopyToAFolderCopiesRecordsAndKeepRemovesThem) {
  box_.UseFaultsProgram();
  const std::string copies = dir_.Join("copies") + kSep;
  CreateFolder(dir_.Join("copies"));
  SetRunnableTask(1, 0, 0, "Keep=1\nCopyTo=" + copies + "\n");
  const char* const stamps[] = {"20260101020000", "20260102020000", "20260103020000"};
  std::vector<std::string> bases;
  for (const char* stamp : stamps) {
    SCOPED_TRACE(stamp);
    const ScopedEnv clock("VL_CLOCK", stamp);
    if (bases.size() == 2) {
      const std::string copy = copies + bases[1].substr(out_.size());
      WriteFileBytes(copy, ReadFileBytes(copy) + "changed");
    }
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    bases.push_back(base);
    const std::string bare = base.substr(out_.size());
    std::vector<std::string> after = {"   Copy: {B} -> " + copies + bare,
                                      "   Copy: {R} -> " + copies + bare + ".gdb",
                                      "   Copy: {L} -> " + copies + bare + ".log",
                                      "   Copy: {B}.manifest -> " + copies + bare + ".manifest"};
    if (bases.size() > 1) {
      const std::string old = bases[bases.size() - 2];
      const std::string old_bare = old.substr(out_.size());
      const std::vector<std::string> keep =
          bases.size() == 2
              ? std::vector<std::string>{"   Delete: " + old, "   Delete: " + old + ".gdb",
                                         "   Delete: " + copies + old_bare,
                                         "   Delete: " + copies + old_bare + ".gdb",
                                         "   Delete: " + copies + old_bare + ".log",
                                         "   Delete: " + copies + old_bare + ".manifest",
                                         "   Delete: " + old + ".log"}
              : std::vector<std::string>{
                    "   Delete: " + old, "   Delete: " + old + ".gdb",
                    "   Keep: " + copies + old_bare + " - changed since its run, kept",
                    "   Delete: " + copies + old_bare + ".gdb",
                    "   Delete: " + copies + old_bare + ".log",
                    "   Delete: " + copies + old_bare + ".manifest"};
      after.insert(after.end(), keep.begin(), keep.end());
    }
    EXPECT_EQ(report, ExpectedReport({kFileB, kRestoreLine, kFileR}, base, after));
    for (const char* name : {"{B}", "{R}", "{L}"}) {
      const std::string file = Expand(name, base);
      EXPECT_EQ(ReadFileBytes(copies + file.substr(out_.size())), ReadFileBytes(file)) << file;
    }
  }
  // The first run is gone everywhere; the second keeps its log, its
  // changed copy and its line.
  const std::vector<std::string> left = ListFolder(copies);
  const std::string second = bases[1].substr(out_.size());
  const std::string third = bases[2].substr(out_.size());
  EXPECT_EQ(left, (std::vector<std::string>{second, third, third + ".gdb", third + ".log",
                                            third + ".manifest"}));
  // The manifest was made for the copies only.
  EXPECT_FALSE(PathExists(bases[2] + ".manifest"));
  EXPECT_TRUE(PathExists(bases[1] + ".log"));
  const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].verdict, RunVerdict::kRemoved);
  EXPECT_EQ(runs[1].verdict, RunVerdict::kGood);
  EXPECT_EQ(runs[2].copy_target, copies);
  ASSERT_EQ(runs[2].copies.size(), 4u);
  EXPECT_EQ(runs[2].copies[0].name, third);
  EXPECT_EQ(runs[2].copies[0].size, 16u);
  EXPECT_EQ(runs[2].copies[0].sha256.size(), 64u);
}

// Copy rules of their own: over three runs, Keep=1 with CopyKeep=2 leaves
// one run here and the copies of two; the second run lives on as its
// copies, in the record and in --list, and the next Keep takes it by the
// copy rules. CopyKeep=1 with Keep=2 the other way round.
TEST_F(TaskRunTest, CopyRulesKeepCopiesLongerOrShorterThanTheRunsHere) {
  box_.UseFaultsProgram();
  const std::string copies = dir_.Join("copies") + kSep;
  CreateFolder(dir_.Join("copies"));
  std::vector<std::string> bares;
  const auto run_at = [&](const char* stamp) {
    const ScopedEnv clock("VL_CLOCK", stamp);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string base;
    Report(run.output, base);
    bares.push_back(base.substr(out_.size()));
    return run.output;
  };
  SetRunnableTask(0, 0, 0, "Keep=1\nCopyKeep=2\nCopyTo=" + copies + "\n");
  run_at("20260101020000");
  run_at("20260102020000");
  const std::string third = run_at("20260103020000");
  EXPECT_NE(third.find("   Delete: " + copies + bares[0] + kNl), std::string::npos) << third;
  EXPECT_EQ(third.find("   Delete: " + copies + bares[1]), std::string::npos) << third;
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{bares[2], bares[2] + ".log"}));
  EXPECT_EQ(ListFolder(copies),
            (std::vector<std::string>{bares[1], bares[1] + ".log", bares[1] + ".manifest",
                                      bares[2], bares[2] + ".log", bares[2] + ".manifest"}));
  std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].verdict, RunVerdict::kRemoved);
  EXPECT_EQ(runs[1].verdict, RunVerdict::kGood);
  EXPECT_TRUE(runs[1].files.empty());
  EXPECT_EQ(runs[1].copies.size(), 3u);
  const std::vector<std::string> listed = Lines(Run({"--list", "T"}).output);
  ASSERT_GE(listed.size(), 10u);
  EXPECT_NE(listed[0].find("  [local, copy]"), std::string::npos) << listed[0];
  EXPECT_EQ(listed[5], "   " + copies + bares[2] + ".manifest  " +
                           std::to_string(FileSizeOf(copies + bares[2] + ".manifest")) +
                           " bytes  verified: sha256");
  EXPECT_NE(listed[6].find("  [copy]"), std::string::npos) << listed[6];
  EXPECT_EQ(listed[7], "   " + copies + bares[1] + "  16 bytes  verified: sha256");

  // The fourth run: the second run's copies go by CopyKeep=2, and with
  // them the run.
  run_at("20260104020000");
  EXPECT_EQ(ListFolder(copies).size(), 6u);
  EXPECT_FALSE(PathExists(copies + bares[1]));
  runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  EXPECT_EQ(runs[1].verdict, RunVerdict::kRemoved);

  // Fewer copies than runs here: the third run keeps its files, not its copies.
  SetRunnableTask(0, 0, 0, "Keep=2\nCopyKeep=1\nCopyTo=" + copies + "\n");
  run_at("20260105020000");
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{bares[3], bares[3] + ".log", bares[4],
                                                        bares[4] + ".log"}));
  EXPECT_EQ(ListFolder(copies), (std::vector<std::string>{bares[4], bares[4] + ".log",
                                                          bares[4] + ".manifest"}));
  runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[2].verdict, RunVerdict::kRemoved);
  EXPECT_EQ(runs[3].verdict, RunVerdict::kGood);
  EXPECT_TRUE(runs[3].copies.empty());
  EXPECT_EQ(runs[3].files.size(), 2u);
}

// A copy that cannot be made fails the run (exit code 3 with ExitCodes=1,
// the reason in the record), leaves the local files as they are and no
// file of its own at the target; a CopyTo that names nothing refuses the
// task before anything is made.
TEST_F(TaskRunTest, ACopyThatFailsFailsTheRunAndKeepsTheLocalFiles) {
  box_.UseFaultsProgram();
  const ScopedEnv clock("VL_CLOCK", "20260102030405");
  WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\n");
  const std::string copies = dir_.Join("copies") + kSep;
  const std::string missing = dir_.Join("missing") + kSep;
  const std::string bare = "sales_20260102030405_arc";
  struct Case {
    std::string name;
    std::string copy_to;
    std::string fail;   // VL_FAIL
    std::string taken;  // a file put at the target first
    std::string error;  // after "      Error for copy : "
  };
  const Case cases[] = {
      {"a folder that is not there", missing, "", "", missing + " - not found"},
      {"a name taken at the target", copies, "", bare, copies + bare + " - File exists"},
      {"a full disk at the target", copies, "write:1:.part1", "",
       copies + bare + " - " + FileErrorText(FaultFailure(FileOp::kWrite).error)},
      {"the rename refused", copies, "rename:1:" + bare, "",
       copies + bare + " - " + FileErrorText(FaultFailure(FileOp::kRename).error)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(out_, ec);
    std::filesystem::remove_all(dir_.Join("copies"), ec);
    std::filesystem::remove(dir_.Join("vorta_lemsk.runs"), ec);
    CreateFolder(out_.substr(0, out_.size() - 1));
    CreateFolder(dir_.Join("copies"));
    if (!c.taken.empty()) WriteFileBytes(copies + c.taken, "someone's");
    const ScopedEnv fail("VL_FAIL", c.fail);
    SetRunnableTask(0, 0, 0, "CopyTo=" + c.copy_to + "\n");
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 3) << run.output;
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    std::vector<std::string> after;
    if (c.copy_to == copies) after.push_back("   Copy: {B} -> " + copies + bare);
    after.push_back("      Error for copy : " + c.error);
    EXPECT_EQ(report, ExpectedReport({kFileB}, base, after));
    EXPECT_TRUE(PathExists(out_ + bare));
    EXPECT_TRUE(PathExists(out_ + bare + ".log"));
    EXPECT_EQ(ListFolder(copies), c.taken.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.taken});
    if (!c.taken.empty()) {
      EXPECT_EQ(ReadFileBytes(copies + c.taken), "someone's");
    }
    const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, RunVerdict::kFailed);
    EXPECT_EQ(runs[0].reason, "copy: " + c.error);
    EXPECT_TRUE(runs[0].copies.empty());
  }

  // A remote through an rclone that is not there: the backup stays, the
  // run fails. (The Windows build has no rclone.exe to go further with;
  // the remotes themselves are end-to-end cases on Linux.)
  {
    const std::string rclone = dir_.Join(ExeName("no-rclone"));
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\nRclone=" + rclone +
                                                     "\r\nRcloneConfig=" +
                                                     dir_.Join("rclone.conf") + "\r\n");
    SetRunnableTask(0, 0, 0, "CopyTo=rem:copies\n");
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 3) << run.output;
    std::string base;
    const std::vector<std::string> report = Report(run.output, base);
    EXPECT_EQ(report,
              ExpectedReport({kFileB}, base, {"      Error for copy : " + rclone + " - not found"}));
    EXPECT_TRUE(PathExists(base));
  }

  // A refused value's parameters after a "," (a secret among them) are
  // neither shown nor recorded.
  const std::pair<std::string, std::string> refused[] = {
      {std::string("copies") + kSep, std::string("copies") + kSep},
      {dir_.Join("copies"), dir_.Join("copies")},
      {"-o:x", "-o:x"},
      {":s3,secret_access_key=SECRET:bucket", ":s3,..."}};
  for (const auto& [value, shown] : refused) {
    SCOPED_TRACE(value);
    SetRunnableTask(0, 0, 0, "CopyTo=" + value + "\n");
    std::error_code ec;
    std::filesystem::remove(gbak_ + ".calls", ec);
    const RunResult run = Run({"T"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output,
              Console({"", "Error in : vorta_lemsk T",
                       "   CopyTo: " + shown +
                           " - neither an absolute folder with its final separator nor a remote "
                           "NAME:PATH",
                       ""}));
    EXPECT_FALSE(PathExists(gbak_ + ".calls"));
    EXPECT_EQ(ReadFileBytes(dir_.Join("vorta_lemsk.runs")).find("SECRET"), std::string::npos);
  }
}

// What an rclone call leaves outside its process group (here a `setsid`
// child of each call) is ended once the call has ended, and said in the
// report, as a step's tool's is. POSIX: the Windows build has no rclone.exe
// (the job's leftovers are the runner's on both, fault_test).
TEST_F(TaskRunTest, WhatRcloneLeftBehindIsEndedAndSaid) {
  if (kWindows) GTEST_SKIP() << "no rclone.exe for the Windows build";
  const std::string copies = dir_.Join("copies");
  CreateFolder(copies);
  const std::string rclone = dir_.Join("rclone");
  const std::string pids = dir_.Join("rclone.pids");
  WriteFileBytes(rclone, "#!/bin/sh\nsetsid sleep 60 </dev/null >/dev/null 2>&1 &\necho $! >> '" +
                             pids + "'\nexec /usr/bin/rclone \"$@\"\n");
  std::filesystem::permissions(rclone, std::filesystem::perms(0755));
  const std::string config = dir_.Join("rclone.conf");
  WriteFileBytes(config, "[loc]\ntype = local\n");
  std::filesystem::permissions(config, std::filesystem::perms(0600));
  WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), "[Run]\r\nExitCodes=1\r\nRclone=" + rclone +
                                                   "\r\nRcloneConfig=" + config + "\r\n");
  SetRunnableTask(0, 0, 0, "CopyTo=loc:" + copies + "\n");
  const RunResult run = Run({"T"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::vector<std::string> noted = Lines(ReadFileBytes(pids));
  ASSERT_FALSE(noted.empty());
  EXPECT_TRUE(ProcessesLeft(pids).empty());
  for (const std::string& pid : noted) {
    EXPECT_NE(
        run.output.find("      Warning: rclone left process " + pid + " behind - ended" + kNl),
        std::string::npos)
        << pid << "\n"
        << run.output;
  }
}

// One folder and one task, however spelled: the destination written with
// a "." folder in it and the task name in capitals. Keep=1 removes the run
// recorded under the other spelling, both write one metrics file, and a
// run in another folder is named by --check and --list, never removed.
TEST(OneFolderOneTask, SpellingsOfTheDestinationAndTheTaskMeetAsOne) {
  Sandbox box;
  box.UseFaultsProgram();
  const std::string metrics = box.dir.Join("metrics") + kSep;
  std::filesystem::create_directory(metrics);
  WriteFileBytes(box.cfg, "[Run]\r\nMetricsDir=" + metrics + "\r\n");
  const std::string spelled = box.dir.path() + kSep + "." + kSep + "out" + kSep;
  const std::string other = box.dir.Join("other") + kSep;
  std::filesystem::create_directory(other);
  struct Start {
    std::string task, dest, moment;
  };
  const Start starts[] = {{"Nightly", box.out, "20260101120001"},
                          {"NIGHTLY", spelled, "20260101120002"},
                          {"nightly", other, "20260101120003"}};
  std::vector<std::string> bases;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.task + " " + start.dest);
    box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip +
               "\n[Nightly]\nActive=1\nNameDB_full=" + kSandboxDb + "\nNameDir_dest=" +
               start.dest + "\nUser=U\nPassword=P\nRestore=0\nZIP=0\nKeep=1\n");
    ScopedEnv clock("VL_CLOCK", start.moment);
    const RunResult run = box.Run({start.task});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string base;
    ReportLines(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    bases.push_back(base);
  }
  EXPECT_FALSE(PathExists(bases[0]) || PathExists(bases[0] + ".log"));
  EXPECT_TRUE(PathExists(bases[1]) && PathExists(bases[1] + ".log"));
  EXPECT_TRUE(PathExists(bases[2]) && PathExists(bases[2] + ".log"));
  EXPECT_EQ(FileCount(metrics), 1u);
  // The task's folder is now "other": the run of the second start lies
  // elsewhere.
  const RunResult check = box.Run({"--check", "Nightly"});
  EXPECT_NE(check.output.find("Keep: passes over the run of 01.01.2026 12:00:02 in " + spelled +
                              " (another folder)"),
            std::string::npos)
      << check.output;
  EXPECT_EQ(check.output.find("12:00:01"), std::string::npos) << check.output;
  const RunResult list = box.Run({"--list", "Nightly"});
  const std::vector<std::string> lines = Lines(list.output);
  for (const std::string& line : lines) {
    const bool elsewhere = line.find("(another folder: Keep passes it over)") != std::string::npos;
    EXPECT_EQ(elsewhere, line.rfind("good    01.01.2026 12:00:02", 0) == 0) << list.output;
  }
}
