// End to end with the real tools: Firebird's gbak (embedded engine, no
// server) and Info-ZIP's zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "sandbox.h"
#include "test_support.h"

namespace {

const char* const kGbak = "/usr/bin/gbak";
const char* const kZip = "/usr/bin/zip";
const char* const kIsql = "/usr/bin/isql-fb";

// Runs a shell command of the test itself and returns its output.
std::string Shell(const std::string& command, const TempDir& scratch) {
  const std::string out = scratch.Join("shell.out");
  std::system((command + " >" + out + " 2>&1").c_str());
  return ReadFileBytes(out);
}

std::string CountRows(const std::string& database, const TempDir& scratch) {
  const std::string sql = scratch.Join("count.sql");
  WriteFileBytes(sql, "SELECT COUNT(*) || ':' || SUM(amount) FROM invoices;\n");
  return Shell(std::string(kIsql) + " -q -user SYSDBA -i " + sql + " " + database, scratch);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PathExists(kGbak) || !PathExists(kZip) || !PathExists(kIsql)) {
      FAIL() << "gbak, zip and isql-fb must be installed (scripts/install-deps)";
    }
    const std::string sql = dir_.Join("create.sql");
    WriteFileBytes(sql,
                   "CREATE DATABASE '" + db_ +
                       "' USER 'SYSDBA' PASSWORD 'masterkey';\n"
                       "CREATE TABLE invoices (id INTEGER NOT NULL PRIMARY KEY, amount INTEGER);\n"
                       "INSERT INTO invoices VALUES (1, 100);\n"
                       "INSERT INTO invoices VALUES (2, 250);\n"
                       "INSERT INTO invoices VALUES (3, 75);\n"
                       "COMMIT;\n");
    Shell(std::string(kIsql) + " -q -i " + sql, dir_);
    ASSERT_TRUE(PathExists(db_)) << "isql-fb could not create the sample database";
  }

  RunResult RunTask(const std::string& user, int restore, int del, int zip) {
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        "[COMMON]\r\nfullName_gbak_exe=" + std::string(kGbak) + "\r\nfullName_wzzip_exe=" + kZip +
            "\r\n[Nightly]\r\nActive=1\r\nNameDB_full=" + db_ + "\r\nNameDir_dest=" + out_ +
            "/\r\nUser=" + user +
            "\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nRestore=" + std::to_string(restore) +
            "\r\nZIP=" + std::to_string(zip) + "\r\nDelTmpFile=" + std::to_string(del) + "\r\n");
    Shell("rm -rf " + out_ + " && mkdir " + out_, dir_);
    return box_.Run({"Nightly"});
  }

  // The backup's name, from the report's save line.
  std::string BaseName(const std::string& report) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(report, match,
                                  std::regex(" -> (" + out_ + "/daily_sales_[0-9]{14}_arc)\n")))
        << report;
    return match.size() > 1 ? match[1].str() : std::string();
  }

  Sandbox box_{false};  // the program with the real gbak and zip
  const TempDir& dir_ = box_.dir;
  const std::string db_ = dir_.Join("sales.fdb");
  const std::string out_ = dir_.Join("out");
};

TEST_F(EndToEnd, BackupRestoreCheckAndArchiveOfARealDatabase) {
  const RunResult run = RunTask("SYSDBA", 1, 0, 1);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string base = BaseName(run.output);
  ASSERT_FALSE(base.empty());

  for (const char* suffix : {"", ".gdb", ".log", ".zip"}) {
    EXPECT_TRUE(PathExists(base + suffix)) << base << suffix;
  }
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("   Restore: " + base + " -> " + base + ".gdb\n"), std::string::npos);

  // The restored database opens and holds the same rows.
  const std::string rows = CountRows(base + ".gdb", dir_);
  EXPECT_NE(rows.find("3:425"), std::string::npos) << rows;
  EXPECT_EQ(rows, CountRows(db_, dir_));

  const std::string log = ReadFileBytes(base + ".log");
  EXPECT_EQ(log.rfind("-------------------------------------\r\nStart date: ", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 39), "-------------------------------------\r\n");
}

TEST_F(EndToEnd, TheArchiveHoldsWhatTheFlagsSay) {
  struct Case {
    int restore, del;
    std::vector<std::string> in_archive;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {0, 0, {"", ".log"}, {"", ".log", ".zip"}},
      {0, 1, {".log"}, {"", ".log", ".zip"}},
      {1, 0, {"", ".gdb", ".log"}, {"", ".gdb", ".log", ".zip"}},
      {1, 1, {".gdb", ".log"}, {".gdb", ".log", ".zip"}},
  };
  for (const Case& c : cases) {
    const RunResult run = RunTask("SYSDBA", c.restore, c.del, 1);
    const std::string base = BaseName(run.output);
    ASSERT_FALSE(base.empty());
    const std::string listing = Shell("unzip -Z1 " + base + ".zip", dir_);
    // Bare names: unzipped anywhere, the files come back by their own names.
    std::string expected;
    const std::string bare = base.substr(base.rfind('/') + 1);
    for (const auto& suffix : c.in_archive) expected += bare + suffix + "\n";
    EXPECT_EQ(listing, expected) << "Restore=" << c.restore << " DelTmpFile=" << c.del;
    for (const char* suffix : {"", ".gdb", ".log", ".zip"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), suffix) != c.left.end();
      EXPECT_EQ(PathExists(base + suffix), kept)
          << base << suffix << " Restore=" << c.restore << " DelTmpFile=" << c.del;
    }
  }
}

TEST_F(EndToEnd, RefusedCredentialsLeaveNoBackup) {
  // The embedded engine does not check passwords; a user who is neither
  // SYSDBA nor the owner is refused all the same.
  const RunResult run = RunTask("INTRUDER", 1, 1, 0);
  const std::string base = BaseName(run.output);
  EXPECT_NE(run.output.find("      Error for save : exit code 1\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(PathExists(base));
  EXPECT_FALSE(PathExists(base + ".gdb"));
  // The log says why: gbak's own words stand before the error line.
  const std::string log = ReadFileBytes(base + ".log");
  EXPECT_NE(log.find("gbak: ERROR:"), std::string::npos) << log;
  EXPECT_LT(log.find("gbak: ERROR:"), log.find("      Error for save : exit code 1\r\n")) << log;
}

// Folders with blanks and a non-ASCII letter, everything on: the tools get
// every path whole, and the archive unzips to files that open.
TEST_F(EndToEnd, PathsWithBlanksAndNonAsciiLettersWork) {
  const std::string folder = dir_.Join("my data \xc3\xa9t\xc3\xa9");
  const std::string dest = dir_.Join("my backups \xc3\xa9");
  Shell("mkdir '" + folder + "' '" + dest + "' && cp " + db_ + " '" + folder + "/sales db.fdb'", dir_);
  WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                 "[COMMON]\r\nfullName_gbak_exe=" + std::string(kGbak) +
                     "\r\nfullName_wzzip_exe=" + kZip + "\r\n[Nightly]\r\nActive=1\r\nNameDB_full=" +
                     folder + "/sales db.fdb\r\nNameDir_dest=" + dest +
                     "/\r\nUser=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=my-\r\nRestore=1\r\nZIP=1\r\n"
                     "DelTmpFile=1\r\n");
  const RunResult run = box_.Run({"Nightly"});
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.output, match, std::regex(" -> (.*/(my-sales db_[0-9]{14}_arc))\n")))
      << run.output;
  const std::string base = match[1];
  const std::string bare = match[2];
  EXPECT_EQ(Shell("unzip -Z1 '" + base + ".zip'", dir_), bare + ".gdb\n" + bare + ".log\n");
  const std::string unzipped = dir_.Join("unzipped");
  Shell("mkdir " + unzipped + " && cd " + unzipped + " && unzip -q '" + base + ".zip'", dir_);
  EXPECT_EQ(ReadFileBytes(JoinPath(unzipped, bare + ".log")), ReadFileBytes(base + ".log"));
  EXPECT_EQ(CountRows("'" + JoinPath(unzipped, bare + ".gdb") + "'", dir_), CountRows(db_, dir_));
}

// A destination disk that fills up: gbak ends with an error and leaves a
// partial file. The run reports the failure with gbak's reason, removes
// the partial file and keeps the backup. A tmpfs of the size that lets the
// backup fit but not the restored database, mounted in a namespace of its
// own so that nothing outlives the test.
class FullDisk : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    const std::string sql = dir_.Join("fill.sql");
    WriteFileBytes(sql,
                   "CONNECT '" + db_ +
                       "' USER 'SYSDBA';\n"
                       "SET TERM ^ ;\n"
                       "EXECUTE BLOCK AS DECLARE i INTEGER = 10; BEGIN WHILE (i < 200000) DO BEGIN "
                       "INSERT INTO invoices VALUES (:i, 0); i = i + 1; END END^\n"
                       "SET TERM ; ^\nCOMMIT;\n");
    Shell(std::string(kIsql) + " -q -i " + sql, dir_);
  }

  // Runs the task with the destination on a tmpfs of `size`; returns the
  // console output, and the folder's listing and the log in `listing`, `log`.
  std::string RunOnTmpfs(const std::string& size, int del, std::string& listing, std::string& log) {
    const std::string ini = "[COMMON]\r\nfullName_gbak_exe=" + std::string(kGbak) +
                            "\r\nfullName_wzzip_exe=" + kZip + "\r\n[Nightly]\r\nActive=1\r\n" +
                            "NameDB_full=" + db_ + "\r\nNameDir_dest=" + out_ +
                            "/\r\nUser=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nRestore=1\r\n" +
                            "ZIP=0\r\nDelTmpFile=" + std::to_string(del) + "\r\n";
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"), ini);
    Shell("rm -rf " + out_ + " && mkdir " + out_, dir_);
    const std::string out = dir_.Join("run.out");
    const std::string script = "mount -t tmpfs -o size=" + size + " tmpfs " + out_ + " && " +
                               box_.exe + " Nightly; cd " + out_ + " && ls -1 > " +
                               dir_.Join("listing") + "; cat *.log > " + dir_.Join("log");
    RunToFile("/usr/bin/unshare", {"-m", "sh", "-c", script}, "", out);
    listing = ReadFileBytes(dir_.Join("listing"));
    log = ReadFileBytes(dir_.Join("log"));
    return ReadFileBytes(out);
  }
};

TEST_F(FullDisk, DuringTheRestoreCheckTheBackupIsKept) {
  std::string listing, log;
  const std::string output = RunOnTmpfs("14m", 1, listing, log);
  const std::string base = BaseName(output);
  const std::string bare = base.substr(base.rfind('/') + 1);
  EXPECT_NE(output.find("      file: " + base + " size="), std::string::npos) << output;
  EXPECT_NE(output.find("      Error for restore : exit code 1\n   Delete: " + base + ".gdb\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(listing, bare + "\n" + bare + ".log\n");
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
}

TEST_F(FullDisk, DuringTheBackupNothingPartialIsLeft) {
  std::string listing, log;
  const std::string output = RunOnTmpfs("2m", 0, listing, log);
  const std::string base = BaseName(output);
  const std::string bare = base.substr(base.rfind('/') + 1);
  // gbak asks for another volume; with no answer to read it gives up. Its
  // partial file is gone, whether gbak or the run removed it.
  EXPECT_NE(output.find("      Error for save : exit code 1\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("   Restore:"), std::string::npos) << output;
  EXPECT_EQ(listing, bare + ".log\n");
}

}  // namespace
