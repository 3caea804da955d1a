// Black-box tests: the built program runs in a temporary folder of its own,
// with its own settings file and, where a task runs, the stand-in tool in
// place of gbak and the archiver.
#include <gtest/gtest.h>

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
         (kWindows ? "fullName_gbak_exe=C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe\n"
                     "fullName_wzzip_exe=C:\\Program Files\\WinZip\\WZZIP.EXE\n"
                   : "fullName_gbak_exe=/usr/bin/gbak\n"
                     "fullName_wzzip_exe=/usr/bin/zip\n");
}

const std::string kTemplate = std::string("[Example_Task]\n") + "Active=1\n" + "NameDB_full=" +
                              (kWindows ? "localhost:C:\\MyDir\\MyDB.gdb" : "localhost:/MyDir/MyDB.gdb") +
                              "\nNameDir_dest=\nUser=\nPassword=\nfn_prefx=\nRestore=1\nZIP=0\n"
                              "DelTmpFile=0\n";

const std::string kUsage = Console({"", "Execution : ", "   vorta_lemsk NameTask", "     set in INI-file"});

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
  EXPECT_EQ(Read("COMMON", "fullName_gbak_exe"),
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
  SetIni("[Nightly]\n"
         "Active=0x0\n"
         "NameDB_full=   db.fdb  \n"
         "NameDir_dest=  " + dest + "   \n"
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
  const std::vector<Case> cases =
      kWindows ? std::vector<Case>{{"D:\\Backup\\", "D:\\Backup\\"},
                                   {"D:\\Backup", "D:\\"},
                                   {"D:", "D:"},
                                   {"D:/Backup/", "D:"},
                                   {"Backup", ""}}
               : std::vector<Case>{{"/srv/backup/", "/srv/backup/"},
                                   {"/srv/backup", "/srv/"},
                                   {"D:", "D:"},
                                   {"D:\\Backup\\", "D:"},
                                   {"backup", ""}};
  for (const Case& c : cases) {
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

}  // namespace
