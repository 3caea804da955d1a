// Black-box tests: the built program runs in a temporary folder of its own,
// with its own settings file and, where a task runs, the stand-in tool in
// place of gbak and the archiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "settings.h"
#include "test_support.h"

namespace {

const bool kWindows = kSep == '\\';
// Console lines end as the platform's do; files written by the settings
// service and the log always end their lines in CR LF.
const std::string kNl = kWindows ? "\r\n" : "\n";

std::string Crlf(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// Joins lines, each followed by the console line end.
std::string Console(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + kNl;
  return out;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyExecutable(ProgramPath(), exe_); }

  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunCaptured(exe_, args, input);
  }
  std::string Ini() const { return ReadFileBytes(ini_); }
  void SetIni(const std::string& text) { WriteFileBytes(ini_, Crlf(text)); }
  std::string Read(const std::string& section, const std::string& key) const {
    return ReadSettingText(ini_, section, key, "<missing>");
  }

  TempDir dir_;
  const std::string exe_ = dir_.Join(ExeName("vorta_lemsk"));
  const std::string ini_ = dir_.Join("vorta_lemsk.ini");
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

TEST_F(ProgramTest, AnEmptyQuotedPairIsSkippedAndLaterArgumentsIgnored) {
  const RunResult run = Run({"", "Nightly", "Other"});
  EXPECT_EQ(run.output, Console({"This task : Nightly -> not Active"}));
  EXPECT_EQ(Read("Nightly", "Restore"), "1");
  EXPECT_EQ(Read("Other", "Restore"), "<missing>");
}

TEST_F(ProgramTest, AMissingSectionIsCreatedWithTheNineDefaultsInOrder) {
  const RunResult run = Run({"  My Task "});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, Console({"This task : My Task -> not Active"}));
  EXPECT_EQ(MaskExecLast(Ini()),
            Crlf(AboutAndCommon(exe_) +
                 "[My Task]\nActive=0\nNameDB_full=\nNameDir_dest=\nUser=\nPassword=\n"
                 "fn_prefx=\nRestore=1\nZIP=0\nDelTmpFile=0\n"));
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
  EXPECT_EQ(run.output, Console({"This task : Nightly -> not Active"}));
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
                                           {"D:/Backup/", "D:"},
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
  EXPECT_EQ(run.output, Console({"This task : COMMON -> not Active"}));
  EXPECT_NE(Ini().find(Crlf("[COMMON]\nfullName_gbak_exe=/x/gbak\nfullName_wzzip_exe=/x/zip\n"
                            "Active=0\nNameDB_full=\n")),
            std::string::npos)
      << Ini();
}

// A task run with the stand-in tool as gbak and as the archiver.
class TaskRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    CopyExecutable(StandInPath(), gbak_);
    CopyExecutable(StandInPath(), zip_);
    CreateFolder(out_);
  }

  // Writes "COMMON" with the stand-in tools and the task section "T".
  void SetTask(const std::string& keys) {
    SetIni("[COMMON]\nfullName_gbak_exe=" + gbak_ + "\nfullName_wzzip_exe=" + zip_ + "\n[T]\n" +
           keys);
  }
  // A task that passes every gate and needs no prompt.
  void SetRunnableTask(int restore, int del, int zip, const std::string& extra = "") {
    SetTask("Active=1\nNameDB_full=" + std::string(kDb) + "\nNameDir_dest=" + out_ +
            "\nUser=U\nPassword=P\nRestore=" + std::to_string(restore) +
            "\nZIP=" + std::to_string(zip) + "\nDelTmpFile=" + std::to_string(del) + "\n" + extra);
  }
  void SetMode(const std::string& tool, const std::string& mode) {
    WriteFileBytes(tool + ".mode", mode);
  }
  std::vector<std::string> Calls(const std::string& tool) {
    return Lines(ReadFileBytes(tool + ".calls"));
  }

  // The report's lines without the tools' own output, with the clock
  // readings masked; `base` receives the backup's name from the save line.
  std::vector<std::string> Report(const std::string& text, std::string& base) {
    std::vector<std::string> lines;
    for (std::string line : Lines(text)) {
      if (line.rfind("stand-in: ", 0) == 0) continue;
      std::smatch match;
      if (std::regex_match(line, match, std::regex("(Start|Finish) date: .+"))) {
        line = match[1].str() + " date: *";
      }
      if (std::regex_match(line, match, std::regex("   Save: .* -> (.*)"))) base = match[1];
      lines.push_back(line);
    }
    return lines;
  }

  static void CreateFolder(const std::string& path) {
    WriteFileBytes(path + "-probe", "");
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
    std::filesystem::remove(path + "-probe", ec);
  }

  static constexpr const char* kDb = "localhost:/data/sales.gdb";
  const std::string gbak_ = dir_.Join(ExeName("gbak"));
  const std::string zip_ = dir_.Join(ExeName("zip"));
  const std::string out_ = dir_.Join("out") + kSep;
};

// Replaces {B} (backup), {R} (restored database), {Z} (archive), {L} (log)
// and the archive sizes {zB}, {zR}, {zBR} in `line`.
std::string Expand(std::string line, const std::string& base) {
  const std::string restore = base + ".gdb";
  const std::vector<std::pair<std::string, std::string>> subs = {
      {"{B}", base},
      {"{R}", restore},
      {"{Z}", base + ".zip"},
      {"{L}", base + ".log"},
      {"{zB}", std::to_string(base.size() + 1)},
      {"{zR}", std::to_string(restore.size() + 1)},
      {"{zBR}", std::to_string(base.size() + 1 + restore.size() + 1)},
  };
  for (const auto& sub : subs) {
    for (auto at = line.find(sub.first); at != std::string::npos; at = line.find(sub.first)) {
      line.replace(at, sub.first.size(), sub.second);
    }
  }
  return line;
}

std::vector<std::string> Opening() {
  return {"", "-------------------------------------", "Start date: *", "Task: T",
          std::string("   Save: localhost:/data/sales.gdb -> {B}")};
}
std::vector<std::string> Closing() {
  return {"Finish date: *", "-------------------------------------"};
}

// The report of a run: opening block, `steps`, closing block.
std::vector<std::string> ExpectedReport(const std::vector<std::string>& steps,
                                        const std::string& base) {
  std::vector<std::string> lines = Opening();
  lines.insert(lines.end(), steps.begin(), steps.end());
  for (const auto& line : Closing()) lines.push_back(line);
  for (auto& line : lines) line = Expand(line, base);
  return lines;
}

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
    std::vector<std::string> expected_log = ExpectedReport(c.steps, base);
    expected_log.erase(expected_log.begin());
    std::string ignored;
    EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), expected_log);
    const std::string log = ReadFileBytes(base + ".log");
    EXPECT_EQ(log.find("\n"), log.find("\r\n") + 1);

    for (const char* name : {"{B}", "{R}", "{L}", "{Z}"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(PathExists(Expand(name, base)), kept) << Expand(name, base);
    }
    std::vector<std::string> archived;
    for (const auto& name : c.archived) archived.push_back(Expand(name, base));
    EXPECT_EQ(c.zip ? Lines(ReadFileBytes(base + ".zip")) : std::vector<std::string>{}, archived);
  }
}

TEST_F(TaskRunTest, ToolsGetTheirCommandLinesWithTheValuesUnquoted) {
  SetTask("Active=1\nNameDB_full=" + std::string(kDb) + "\nNameDir_dest=" + out_ +
          "\nUser=Ann Lee\nPassword=p w\nRestore=1\nZIP=1\nfn_prefx=daily_\n");
  const RunResult run = Run({"T"});
  std::string base;
  Report(run.output, base);
  ASSERT_FALSE(base.empty()) << run.output;
  EXPECT_EQ(Calls(gbak_), (std::vector<std::string>{
                              "-b|" + std::string(kDb) + "|" + base + "|-user|Ann|Lee|-pas|p|w",
                              "-c|" + base + "|" + base + ".gdb|-user|Ann|Lee|-pas|p|w"}));
  EXPECT_EQ(Calls(zip_),
            (std::vector<std::string>{base + ".zip|" + base, base + ".zip|" + base + ".gdb",
                                      base + ".zip|" + base + ".log"}));
  // The tools share the console: their output stands between the report's lines.
  EXPECT_NE(run.output.find("   Save: " + std::string(kDb) + " -> " + base + kNl + "stand-in: -b "),
            std::string::npos)
      << run.output;
}

TEST_F(TaskRunTest, AMissingArchiverIsReportedInTwoWordingsAndTheLogAttemptIsSilent) {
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
  EXPECT_EQ(report, ExpectedReport(steps, base));
  std::vector<std::string> log_steps = steps;
  log_steps[2] = log_steps[6] = "      Error ZIP: wzzip - not found";
  std::vector<std::string> expected_log = ExpectedReport(log_steps, base);
  expected_log.erase(expected_log.begin());
  std::string ignored;
  EXPECT_EQ(Report(ReadFileBytes(base + ".log"), ignored), expected_log);
  EXPECT_FALSE(PathExists(base + ".zip"));
}

TEST_F(TaskRunTest, ToolsThatCannotBeStartedAreReported) {
  // A file that exists but is no program passes the gbak gate.
  const std::string not_a_program = dir_.Join(ExeName("broken"));
  WriteFileBytes(not_a_program, "this is no program\n");
  SetRunnableTask(1, 1, 1);
  WriteSettingText(ini_, "COMMON", "fullName_gbak_exe", not_a_program);
  std::string base;
  auto report = Report(Run({"T"}).output, base);
  EXPECT_EQ(report, ExpectedReport({"      Error for save : unknown"}, base));
  EXPECT_EQ(Calls(zip_), std::vector<std::string>{base + ".zip|" + base + ".log"});

  SetRunnableTask(1, 0, 1);
  WriteSettingText(ini_, "COMMON", "fullName_wzzip_exe", not_a_program);
  report = Report(Run({"T"}).output, base);
  EXPECT_EQ(report, ExpectedReport({"      file: {B} size=16", "   ZIP: {B} -> {Z}",
                                    "      Error for ZIP: unknown", "   Restore: {B} -> {R}",
                                    "      file: {R} size=16", "   ZIP: {R} -> {Z}",
                                    "      Error for ZIP: unknown"},
                                   base));
}

TEST_F(TaskRunTest, AFailedRestoreCheckKeepsTheBackup) {
  for (const std::string& mode :
       {std::string("c:none"), std::string("c:empty"), std::string("b:restore-exists")}) {
    SCOPED_TRACE(mode);
    SetRunnableTask(1, 1, 1);
    SetMode(gbak_, mode);
    std::string base;
    const auto report = Report(Run({"T"}).output, base);
    EXPECT_EQ(report, ExpectedReport({"      file: {B} size=16", "   Restore: {B} -> {R}",
                                      "      Error: create file {R} size=0"},
                                     base));
    EXPECT_TRUE(PathExists(base));
    EXPECT_EQ(Lines(ReadFileBytes(base + ".zip")), std::vector<std::string>{base + ".log"});
  }
}

TEST_F(TaskRunTest, AFailedBackupEndsTheRunAndAFailedDeletionIsReported) {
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
                                    "      Error: delete file {B}"},
                                   base));
}

TEST_F(TaskRunTest, AMissingDestinationFolderStillReportsEverythingOnTheConsole) {
  SetRunnableTask(1, 0, 0);
  const std::string missing = dir_.Join("missing") + kSep;
  WriteSettingText(ini_, "T", "NameDir_dest", missing);
  std::string base;
  const auto report = Report(Run({"T"}).output, base);
  EXPECT_EQ(base.rfind(missing, 0), 0u);
  EXPECT_EQ(report, ExpectedReport({"      Error: create file {B} size=0"}, base));
  EXPECT_FALSE(PathExists(base + ".log"));
}

TEST_F(TaskRunTest, ASecondRunInTheSameSecondGetsItsOwnNames) {
  SetRunnableTask(0, 0, 0);
  std::string first, second;
  Report(Run({"T"}).output, first);
  Report(Run({"T"}).output, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(Lines(ReadFileBytes(second + ".log")).front(), "-------------------------------------");
  EXPECT_EQ(Lines(ReadFileBytes(first + ".log")).size(), 7u);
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
    std::string user_pass;  // as gbak receives them
    std::string prompts;    // written before the report
  };
  const std::string both = "Input  User=Input  Password=";
  const Case cases[] = {
      {"User=ann\nPassword=pw\n", "typed\n", "", "ann|-pas|pw", ""},
      {"", "alice\r\n  s3cret  \n", "", "alice|-pas|s3cret", both},
      {"", "", "", "SYSDBA|-pas|plovbrint", both},
      {"", "   \n\n", "", "SYSDBA|-pas|plovbrint", both},
      {"Password=pw\n", "bob\n", "", "bob|-pas|pw", "Input  User="},
      {"User=ann\n", "\n", "[Fallback]\r\nUser=OPERATOR\r\nPassword=fromcfg\r\n",
       "ann|-pas|fromcfg", "Input  Password="},
      {"", "", "[Fallback]\r\nUser=OPERATOR\r\n", "OPERATOR|-pas|plovbrint", both},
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
    const RunResult run = Run({"T"}, c.input);
    EXPECT_EQ(run.output.substr(0, c.prompts.size() + kNl.size() + 1), c.prompts + kNl + "-");
    ASSERT_EQ(Calls(gbak_).size(), 1u);
    const std::string call = Calls(gbak_)[0];
    EXPECT_EQ(call.substr(call.find("|-user|") + 7), c.user_pass);
    // Typed answers are used for this run only.
    const std::string ini = Ini();
    for (const char* typed : {"alice", "s3cret", "bob", "SYSDBA", "plovbrint", "OPERATOR"}) {
      EXPECT_EQ(ini.find(typed), std::string::npos) << typed;
    }
    EXPECT_EQ(ReadFileBytes(cfg), c.cfg);
  }
}

TEST_F(TaskRunTest, AFailingConsoleEndsTheRunWithExitCodeOne) {
  if (kWindows) GTEST_SKIP() << "needs a full device for standard output (/dev/full)";
  SetRunnableTask(1, 0, 1);
  EXPECT_EQ(RunToFile(exe_, {"T"}, "", "/dev/full"), 1);
  // Nothing after the failed line: no tool started, no log written.
  EXPECT_FALSE(PathExists(gbak_ + ".calls"));
  EXPECT_FALSE(PathExists(zip_ + ".calls"));
  EXPECT_TRUE(std::filesystem::is_empty(out_));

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
  EXPECT_EQ(ReadFileBytes(out), message);
  EXPECT_EQ(ReadFileBytes(ini_), "[ABOUT]\r\n");
}

TEST_F(TaskRunTest, ADestinationOnADriveThatCannotBeWrittenIsStoppedAtTheDriveGate) {
  const std::string error = "Error in : vorta_lemsk T";
  if (kWindows) {
    // Q: is not mapped in the test prefix; a network path names no drive.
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
  // (The stand-in itself prints its arguments, the password among them.)
  EXPECT_EQ(output.substr(0, output.find("stand-in: ")).find("s3cret"), std::string::npos)
      << output;
  ASSERT_EQ(Calls(gbak_).size(), 1u);
  EXPECT_NE(Calls(gbak_)[0].find("|-user|alice|-pas|s3cret"), std::string::npos);
}

}  // namespace
