// End to end with the real tools: Firebird's gbak (embedded engine, no
// server) and Info-ZIP's zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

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
    CopyExecutable(ProgramPath(), dir_.Join("vorta_lemsk"));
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
    return RunCaptured(dir_.Join("vorta_lemsk"), {"Nightly"});
  }

  // The backup's name, from the report's save line.
  std::string BaseName(const std::string& report) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(report, match,
                                  std::regex(" -> (" + out_ + "/daily_sales_[0-9]{14}_arc)\n")))
        << report;
    return match.size() > 1 ? match[1].str() : std::string();
  }

  TempDir dir_;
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
    std::string expected;
    for (const auto& suffix : c.in_archive) expected += (base + suffix).substr(1) + "\n";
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
  EXPECT_NE(run.output.find("      Error: create file " + base + " size=0\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(PathExists(base));
  EXPECT_FALSE(PathExists(base + ".gdb"));
  EXPECT_NE(ReadFileBytes(base + ".log").find("      Error: create file " + base + " size=0\r\n"),
            std::string::npos);
}

}  // namespace
