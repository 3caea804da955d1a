// End to end with the real tools: Firebird's gbak and Info-ZIP's zip. Most
// cases open the database with gbak's embedded engine, which checks no
// password; the cases through "localhost:" go through a running Firebird
// server, which does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_record.h"
#include "sandbox.h"
#include "test_support.h"

extern char** environ;

namespace {

const char* const kGbak = "/usr/bin/gbak";
const char* const kZip = "/usr/bin/zip";
const char* const kIsql = "/usr/bin/isql-fb";

// The sample table: three rows, 425 in all.
const char* const kSampleTable =
    "CREATE TABLE invoices (id INTEGER NOT NULL PRIMARY KEY, amount INTEGER);\n"
    "INSERT INTO invoices VALUES (1, 100);\n"
    "INSERT INTO invoices VALUES (2, 250);\n"
    "INSERT INTO invoices VALUES (3, 75);\n"
    "COMMIT;\n";

// Runs a shell command of the test itself, under the time limit of every
// program a test starts; returns its exit code and output.
RunResult ShellRun(const std::string& command, const TempDir& scratch) {
  const std::string out = scratch.Join("shell.out");
  RunResult result;
  result.exit_code = RunToFile("/bin/sh", {"-c", command}, "", out);
  result.output = ReadFileBytes(out);
  return result;
}

std::string Shell(const std::string& command, const TempDir& scratch) {
  return ShellRun(command, scratch).output;
}

// Runs `script` with isql-fb, which stops at the script's first error.
RunResult Isql(const std::string& script, const TempDir& scratch) {
  const std::string sql = scratch.Join("script.sql");
  WriteFileBytes(sql, script);
  return RunCaptured(kIsql, {"-b", "-q", "-i", sql});
}

// The sample table's rows and sum, as "3:425", read with `login` (isql-fb's
// "USER 'NAME' PASSWORD 'WORD'").
std::string CountRows(const std::string& database, const TempDir& scratch,
                      const std::string& login = "USER 'SYSDBA'") {
  return Isql("CONNECT '" + database + "' " + login +
                  ";\nSELECT COUNT(*) || ':' || SUM(amount) FROM invoices;\n",
              scratch)
      .output;
}

// A settings file with the real tools and the task "Nightly" of `database`
// and `dest`, then `keys` ("Key=value\r\n" each).
std::string NightlyIni(const std::string& database, const std::string& dest,
                       const std::string& keys) {
  return "[COMMON]\r\nfullName_gbak_exe=" + std::string(kGbak) + "\r\nfullName_wzzip_exe=" + kZip +
         "\r\n[Nightly]\r\nActive=1\r\nNameDB_full=" + database + "\r\nNameDir_dest=" + dest +
         "\r\n" + keys;
}

// The backup's name in `out`, from the report's save line.
std::string BackupIn(const std::string& report, const std::string& out) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(
      report, match, std::regex(" -> (" + out + "/daily_sales_[0-9]{14}_arc(?:-[0-9]+)?)\n")))
      << report;
  return match.size() > 1 ? match[1].str() : std::string();
}

// The names in `folder`, sorted, one a line.
std::string Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += name + "\n";
  return listing;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PathExists(kGbak) || !PathExists(kZip) || !PathExists(kIsql)) {
      FAIL() << "gbak, zip and isql-fb must be installed (scripts/install-deps)";
    }
    const RunResult created = Isql(
        "CREATE DATABASE '" + db_ + "' USER 'SYSDBA' PASSWORD 'masterkey';\n" + kSampleTable, dir_);
    ASSERT_TRUE(PathExists(db_)) << "isql-fb could not create the sample database: "
                                 << created.output;
  }

  RunResult RunTask(const std::string& user, int restore, int del, int zip) {
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        NightlyIni(db_, out_ + "/",
                   "User=" + user + "\r\nPassword=masterkey\r\nfn_prefx=daily_\r\n" +
                       "Restore=" + std::to_string(restore) + "\r\nZIP=" + std::to_string(zip) +
                       "\r\nDelTmpFile=" + std::to_string(del) + "\r\n"));
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    return box_.Run({"Nightly"});
  }

  std::string BaseName(const std::string& report) { return BackupIn(report, out_); }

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

// Names that start with "-" (the prefix, the database's stem) reach gbak
// and zip as names, never as options: the archive is there, zip lists the
// files by their bare names, and the backup goes only once all is in it.
TEST_F(EndToEnd, NamesThatStartWithAHyphenAreNoOptions) {
  struct Case {
    const char* prefix;
    const char* database;  // "" for the sample database
  };
  const Case cases[] = {{"-nightly_", ""}, {"-monthly_", ""}, {"", "-sales.fdb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + c.database);
    std::string database = db_;
    if (*c.database != '\0') {
      database = dir_.Join(c.database);
      std::filesystem::copy_file(db_, database, std::filesystem::copy_options::overwrite_existing);
    }
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        NightlyIni(database, out_ + "/",
                   "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=" + std::string(c.prefix) +
                       "\r\nRestore=1\r\nZIP=1\r\nDelTmpFile=1\r\n"));
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    const RunResult run = box_.Run({"Nightly"});
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.output, match,
                                  std::regex("   Save: .* -> (" + out_ + "/[^\n]*_arc)\n")))
        << run.output;
    const std::string base = match[1].str();
    const std::string bare = base.substr(out_.size() + 1);
    ASSERT_EQ(bare[0], '-');
    EXPECT_EQ(Shell("unzip -Z1 '" + base + ".zip'", dir_), bare + ".gdb\n" + bare + ".log\n");
    EXPECT_FALSE(PathExists(base));
    EXPECT_TRUE(PathExists(base + ".gdb"));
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

// --probe with the embedded engine: a database that is there connects, a
// missing one fails with gbak's reason; neither asks for anything, and
// nothing is written.
TEST_F(EndToEnd, ProbeConnectsThroughGbakAndSaysWhyNot) {
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  struct Case {
    const char* name;
    std::string database, keys;
    int code;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"the database", db_, "User=SYSDBA\r\nPassword=masterkey\r\n", 0, {"OK\n"}},
      {"no credentials",
       db_,
       "",
       0,
       {"User: empty; a run without a terminal sends the fallback credentials, the built-in "
        "ones\n"}},
      {"a missing database file",
       dir_.Join("missing.fdb"),
       "User=SYSDBA\r\nPassword=masterkey\r\n",
       2,
       {"Connection: gbak -b -m " + dir_.Join("missing.fdb") + " as SYSDBA failed (exit code 1)\n",
        "   gbak: ERROR:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"), NightlyIni(c.database, out_ + "/", c.keys));
    std::filesystem::permissions(dir_.Join("vorta_lemsk.ini"), std::filesystem::perms(0600));
    const std::string before = ReadFileBytes(dir_.Join("vorta_lemsk.ini"));
    const RunResult run = box_.Run({"--probe", "Nightly"});
    EXPECT_EQ(run.exit_code, c.code) << run.output;
    for (const std::string& text : c.says) {
      EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadFileBytes(dir_.Join("vorta_lemsk.ini")), before);
    EXPECT_EQ(Listing(out_), "");
  }
}

// Folders with blanks and a non-ASCII letter, everything on: the tools get
// every path whole, and the archive unzips to files that open, whether
// Info-ZIP's zip or the program's own writer made it.
TEST_F(EndToEnd, PathsWithBlanksAndNonAsciiLettersWork) {
  const std::string folder = dir_.Join("my data \xc3\xa9t\xc3\xa9");
  const std::string dest = dir_.Join("my backups \xc3\xa9");
  Shell("mkdir -m 755 '" + folder + "' '" + dest + "' && cp " + db_ + " '" + folder +
            "/sales db.fdb'",
        dir_);
  WriteFileBytes(
      dir_.Join("vorta_lemsk.ini"),
      NightlyIni(folder + "/sales db.fdb", dest + "/",
                 "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=my-\r\nRestore=1\r\nZIP=1\r\n"
                 "DelTmpFile=1\r\n"));
  for (const char* archiver : {"zip", "builtin"}) {
    SCOPED_TRACE(archiver);
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"),
                   std::string("[Run]\r\nArchiver=") + archiver + "\r\n");
    const RunResult run = box_.Run({"Nightly"});
    std::remove(dir_.Join("vorta_lemsk.cfg").c_str());
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("adding:") != std::string::npos, std::string(archiver) == "zip")
        << run.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.output, match,
                                  std::regex(" -> (.*/(my-sales db_[0-9]{14}_arc(-[0-9]{3})?))\n")))
        << run.output;
    const std::string base = match[1];
    const std::string bare = match[2];
    EXPECT_EQ(Shell("unzip -Z1 '" + base + ".zip'", dir_), bare + ".gdb\n" + bare + ".log\n");
    EXPECT_EQ(ShellRun("unzip -tq '" + base + ".zip'", dir_).exit_code, 0);
    const std::string unzipped = dir_.Join(std::string("unzipped-") + archiver);
    Shell("mkdir " + unzipped + " && cd " + unzipped + " && unzip -q '" + base + ".zip'", dir_);
    EXPECT_EQ(ReadFileBytes(JoinPath(unzipped, bare + ".log")), ReadFileBytes(base + ".log"));
    EXPECT_EQ(CountRows(JoinPath(unzipped, bare + ".gdb"), dir_), CountRows(db_, dir_));
  }
}

// A destination disk that fills up: gbak ends with an error and leaves a
// partial file. The run reports the failure with gbak's reason, removes
// the partial file and keeps the backup. A tmpfs of the size that lets the
// backup fit but not the restored database, mounted in a namespace of its
// own so that nothing outlives the test.
// Restoring a recorded run in one command, and restore drills, from the
// local files of real runs: the built-in writer's and Info-ZIP's archives.
class Restoring : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // Runs at chosen moments, so that two runs have stamps of their own.
    box_.UseFaultsProgram();
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  }

  // The sample database anew, with the sample table's three rows.
  void FreshDatabase() {
    std::filesystem::remove(db_);
    Isql("CREATE DATABASE '" + db_ + "' USER 'SYSDBA' PASSWORD 'masterkey';\n" + kSampleTable,
         dir_);
  }

  // A run of "Nightly" (Restore and ZIP on) at the moment `stamp`.
  RunResult RunAt(const std::string& stamp, bool builtin, int del, const std::string& keys = "",
                  const std::string& cfg_keys = "") {
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        NightlyIni(db_, out_ + "/",
                   "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nRestore=1\r\n"
                   "ZIP=1\r\nDelTmpFile=" +
                       std::to_string(del) + "\r\n" + keys));
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), std::string("[Run]\r\nExitCodes=1\r\n") +
                                                     (builtin ? "Archiver=builtin\r\n" : "") +
                                                     cfg_keys);
    const ScopedEnv clock("VL_CLOCK", stamp);
    return box_.Run({"Nightly"});
  }

  // The program's own leftovers in `folder`: none may stay.
  bool WorkFolderLeft(const std::string& folder) {
    return Listing(folder).find(".vorta_lemsk-restore-") != std::string::npos;
  }

  // Changes the byte at `at` of `path` (from its end when negative) where
  // it stands, its modification time kept, so that only its bytes tell.
  void FlipByte(const std::string& path, long at) {
    Shell(
        "python3 -c \"import os,sys; p=sys.argv[1]; st=os.stat(p); f=open(p,'r+b'); "
        "n=int(sys.argv[2]); f.seek(n if n>=0 else st.st_size+n); b=f.read(1); "
        "f.seek(-1,1); f.write(bytes([b[0]^1])); f.close(); "
        "os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\" " +
            path + " " + std::to_string(at),
        dir_);
  }

  std::string Record() { return ReadFileBytes(dir_.Join("vorta_lemsk.runs")); }
};

TEST_F(Restoring, TheNewestAndAStampedRunComeBackFromTheLocalFiles) {
  const struct {
    bool builtin;
    int del;
  } cases[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.builtin ? "built-in" : "Info-ZIP") +
                 " DelTmpFile=" + std::to_string(c.del));
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_ + " && rm -f " +
              dir_.Join("vorta_lemsk.runs") + " " + dir_.Join("*.fdb.new"),
          dir_);
    FreshDatabase();
    ASSERT_EQ(RunAt("20260101010101", c.builtin, c.del).exit_code, 0);
    Isql("CONNECT '" + db_ + "' USER 'SYSDBA';\nINSERT INTO invoices VALUES (4, 5);\nCOMMIT;\n",
         dir_);
    const RunResult second = RunAt("20260101020202", c.builtin, c.del);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    const std::string newest = dir_.Join("newest.fdb.new");
    const std::string older = dir_.Join("older.fdb.new");
    const RunResult restored = box_.Run({"--restore", "Nightly", newest});
    EXPECT_EQ(restored.exit_code, 0) << restored.output;
    EXPECT_NE(restored.output.find(" CRC-32 good"), std::string::npos) << restored.output;
    EXPECT_NE(CountRows(newest, dir_).find("4:430"), std::string::npos);
    const RunResult stamped = box_.Run({"--restore", "Nightly", "20260101010101", older});
    EXPECT_EQ(stamped.exit_code, 0) << stamped.output;
    EXPECT_NE(CountRows(older, dir_).find("3:425"), std::string::npos);
    EXPECT_FALSE(WorkFolderLeft(dir_.path()));
    EXPECT_NE(Record().find("stamp=20260101010101\tevent=restore\tresult=good"), std::string::npos);
  }
}

// A byte changed in the archive, a size that differs from the record, an
// entry whose CRC-32 fails where the record has no SHA-256, and a target
// that is there: each refused with its reason, and no target left.
TEST_F(Restoring, DamageAndAnExistingTargetAreRefusedWithTheReason) {
  ASSERT_EQ(RunAt("20260101010101", true, 0).exit_code, 0);
  const std::string zip = out_ + "/daily_sales_20260101010101_arc.zip";
  const std::string original = ReadFileBytes(zip);
  const std::string record = Record();
  const std::string target = dir_.Join("t.fdb");
  const struct {
    const char* what;
    std::function<void()> damage;
    int code;
    std::string reason;
  } cases[] = {
      {"a byte changed", [&] { FlipByte(zip, 100); }, 3,
       zip + " - SHA-256 differs from the record"},
      {"a byte more", [&] { Shell("printf x >> " + zip, dir_); }, 3,
       zip + " - " + std::to_string(original.size() + 1) + " bytes, recorded " +
           std::to_string(original.size())},
      {"no SHA-256 recorded, CRC-32 fails",
       [&] {
         WriteFileBytes(dir_.Join("vorta_lemsk.runs"),
                        std::regex_replace(Record(), std::regex("\tsha256=[0-9a-f]+"), ""));
         // Inside the log's entry, the last before the directory.
         FlipByte(zip, static_cast<long>(original.find("PK\x01\x02")) - 20);
       },
       3, zip + " - daily_sales_20260101010101_arc.log - "},
      {"the target is there", [&] { WriteFileBytes(target, "keep me"); }, 2,
       "   " + target + " - exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(zip, original);
    WriteFileBytes(dir_.Join("vorta_lemsk.runs"), record);
    Shell("touch -d @0 " + zip + " && rm -f " + target, dir_);
    // The archive's identity as the run recorded it: its bytes only differ.
    std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_FALSE(runs.empty());
    const RecordedFile* file = RestorableFileOf(runs.back());
    ASSERT_NE(file, nullptr);
    Shell("python3 -c \"import os; os.utime('" + zip + "', ns=(" + std::to_string(file->time) +
              "," + std::to_string(file->time) + "))\"",
          dir_);
    // The archive written anew has a new inode: the record is made to name it.
    FileIdentity id;
    ASSERT_TRUE(FileIdentityOf(zip, id));
    WriteFileBytes(
        dir_.Join("vorta_lemsk.runs"),
        std::regex_replace(
            record,
            std::regex("made=([0-9]+),[0-9]+,([0-9]+),(daily_sales_20260101010101_arc\\.zip)"),
            "made=$1," + std::to_string(id.file_id) + ",$2,$3"));
    c.damage();
    const RunResult restored = box_.Run({"--restore", "Nightly", target});
    EXPECT_EQ(restored.exit_code, c.code) << restored.output;
    EXPECT_NE(restored.output.find(c.reason), std::string::npos) << restored.output;
    EXPECT_EQ(PathExists(target), c.code == 2);
    if (c.code == 2) {
      EXPECT_EQ(ReadFileBytes(target), "keep me");
    }
    EXPECT_FALSE(WorkFolderLeft(dir_.path()));
  }
}

// The drill restores the oldest kept run into a database of its own, which
// it removes; a damaged one fails the drill, exit code 3, and the metrics
// and --list say so.
TEST_F(Restoring, VerifyOldestRecordsTheDrillAndItsMetrics) {
  const std::string metrics = dir_.Join("metrics");
  Shell("mkdir -m 755 " + metrics, dir_);
  const std::string cfg = "MetricsDir=" + metrics + "/\r\n";
  ASSERT_EQ(RunAt("20260101010101", true, 0, "", cfg).exit_code, 0);
  ASSERT_EQ(RunAt("20260101020202", true, 0, "", cfg).exit_code, 0);
  const std::string prom = metrics + "/" + Lines(Shell("ls " + metrics, dir_)).at(0);
  const RunResult good = box_.Run({"--verify", "Nightly", "oldest"});
  EXPECT_EQ(good.exit_code, 0) << good.output;
  EXPECT_NE(good.output.find("(01.01.2026 01:01:01)"), std::string::npos) << good.output;
  EXPECT_EQ(good.output.find("(01.01.2026 02:02:02)"), std::string::npos) << good.output;
  EXPECT_NE(Record().find("stamp=20260101010101\tevent=verified\tresult=good"), std::string::npos);
  EXPECT_EQ(Listing(out_).find(".fdb"), std::string::npos) << Listing(out_);
  EXPECT_FALSE(WorkFolderLeft(out_));
  std::string text = ReadFileBytes(prom);
  EXPECT_NE(text.find("vorta_lemsk_last_verify_good{task=\"Nightly\"} 1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("vorta_lemsk_last_success_timestamp_seconds"), std::string::npos) << text;

  FlipByte(out_ + "/daily_sales_20260101010101_arc.zip", 100);
  const RunResult bad = box_.Run({"--verify", "Nightly"});
  EXPECT_EQ(bad.exit_code, 3) << bad.output;
  text = ReadFileBytes(prom);
  EXPECT_NE(text.find("vorta_lemsk_last_verify_good{task=\"Nightly\"} 0\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("vorta_lemsk_last_verify_timestamp_seconds{task=\"Nightly\"} "),
            std::string::npos);
  const RunResult list = box_.Run({"--list", "Nightly"});
  EXPECT_NE(list.output.find("   verified: failed "), std::string::npos) << list.output;
  const RunResult json = box_.Run({"--list", "Nightly", "--json"});
  EXPECT_NE(json.output.find(",\"verified\":{\"result\":\"failed\",\"at\":"), std::string::npos)
      << json.output;
  // A run writes its metrics anew and keeps the drill's.
  ASSERT_EQ(RunAt("20260101030303", true, 0, "", cfg).exit_code, 0);
  EXPECT_NE(ReadFileBytes(prom).find("vorta_lemsk_last_verify_good{task=\"Nightly\"} 0\n"),
            std::string::npos);
}

// The local files gone, the run comes back from its copy in a folder; with
// the record lost too, from the copy's manifest; a copy changed there is
// refused.
TEST_F(Restoring, FromACopyInAFolderAndFromItsManifest) {
  const std::string copies = dir_.Join("copies");
  Shell("mkdir -m 755 " + copies, dir_);
  ASSERT_EQ(RunAt("20260101010101", true, 0, "CopyTo=" + copies + "/\r\n").exit_code, 0);
  Shell("rm -f " + out_ + "/*", dir_);
  const std::string first = dir_.Join("first.fdb");
  const RunResult restored = box_.Run({"--restore", "Nightly", first});
  EXPECT_EQ(restored.exit_code, 0) << restored.output;
  EXPECT_NE(restored.output.find("   Fetch: " + copies + "/daily_sales_20260101010101_arc.zip"),
            std::string::npos)
      << restored.output;
  EXPECT_NE(CountRows(first, dir_).find("3:425"), std::string::npos);
  EXPECT_NE(Record().find("event=restore\tresult=good"), std::string::npos);

  const std::string record = Record();
  std::filesystem::remove(dir_.Join("vorta_lemsk.runs"));
  const std::string manifest = copies + "/daily_sales_20260101010101_arc.manifest";
  const std::string second = dir_.Join("second.fdb");
  const RunResult from = box_.Run({"--restore-from", manifest, second});
  EXPECT_EQ(from.exit_code, 0) << from.output;
  EXPECT_NE(CountRows(second, dir_).find("3:425"), std::string::npos);

  // A drill finds the run kept at its copy only.
  WriteFileBytes(dir_.Join("vorta_lemsk.runs"), record);
  const RunResult drill = box_.Run({"--verify", "Nightly"});
  EXPECT_EQ(drill.exit_code, 0) << drill.output;
  EXPECT_NE(Record().find("event=verified\tresult=good\treason=\tat="), std::string::npos);

  FlipByte(copies + "/daily_sales_20260101010101_arc.zip", 100);
  const std::string third = dir_.Join("third.fdb");
  const RunResult changed = box_.Run({"--restore-from", manifest, third});
  EXPECT_EQ(changed.exit_code, 3) << changed.output;
  EXPECT_NE(changed.output.find("SHA-256 differs from the record"), std::string::npos)
      << changed.output;
  EXPECT_FALSE(PathExists(third));
  EXPECT_FALSE(WorkFolderLeft(dir_.path()));
}

class FullDisk : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    Isql("CONNECT '" + db_ +
             "' USER 'SYSDBA';\n"
             "SET TERM ^ ;\n"
             "EXECUTE BLOCK AS DECLARE i INTEGER = 10; BEGIN WHILE (i < 200000) DO BEGIN "
             "INSERT INTO invoices VALUES (:i, 0); i = i + 1; END END^\n"
             "SET TERM ; ^\nCOMMIT;\n",
         dir_);
  }

  // Runs the task with the destination on a tmpfs of `size`; returns the
  // console output, and the folder's listing and the log in `listing`, `log`.
  std::string RunOnTmpfs(const std::string& size, int del, std::string& listing, std::string& log) {
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        NightlyIni(db_, out_ + "/",
                   "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nRestore=1\r\n"
                   "ZIP=0\r\nDelTmpFile=" +
                       std::to_string(del) + "\r\n"));
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    const std::string out = dir_.Join("run.out");
    const std::string script = "mount -t tmpfs -o mode=755,size=" + size + " tmpfs " + out_ +
                               " && " + box_.exe + " Nightly; cd " + out_ + " && ls -1 > " +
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

// The Firebird server that the cases through "localhost:" reach: Debian's
// package, the account it runs as and the file where it keeps SYSDBA's
// password.
const char* const kServer = "/usr/sbin/firebird";
const char* const kServerAccount = "firebird";
const char* const kSysdbaPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
const uint16_t kServerPort = 3050;
// Held while a test program uses the server, so that a program that
// started it never stops it under another program's cases.
const char* const kServerLock = "/tmp/vl_e2e_firebird.lock";
const std::chrono::seconds kServerLockWait{300};
const std::chrono::seconds kServerStartWait{30};
// The server does not always end on SIGTERM (one that has served nobody yet
// ignores it); after this long it is killed.
const std::chrono::seconds kServerStopWait{10};

// A test program's use of the server: the lock it holds, and the server it
// started when none was running.
struct ServerLease {
  int lock_fd = -1;
  pid_t started = 0;
};

// Whether a server takes connections on localhost's Firebird port.
bool ServerListening() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServerPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listening =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

// Whether `pid` ended within `limit`; it is reaped when it has.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Starts `items` (a program and its arguments) in the background through
// setpriv with `options` and its parent-death signal, so that a test
// program that dies before it could stop it does not leave it running; its
// output into `log`. 0 when it could not be started.
pid_t SpawnWithParent(const std::vector<std::string>& options,
                      const std::vector<std::string>& items, const std::string& log) {
  std::vector<std::string> all{"setpriv", "--pdeathsig=KILL"};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back("--");
  all.insert(all.end(), items.begin(), items.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (auto& item : all) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// Starts the server in the background as the package's account, its output
// into `log`; returns its process id, 0 when it could not be started.
pid_t StartServer(const std::string& log) {
  const std::string account = kServerAccount;
  return SpawnWithParent({"--reuid=" + account, "--regid=" + account, "--init-groups"}, {kServer},
                         log);
}

// Stops a server this program started: asked first, then killed.
void StopServer(pid_t pid) {
  kill(pid, SIGTERM);
  if (EndsWithin(pid, kServerStopWait)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Takes the server lock and starts the server when none is listening, its
// output into `log`; returns "" or why the server cannot be used.
std::string AcquireServer(ServerLease& lease, const std::string& log) {
  if (geteuid() != 0) return "the cases through a Firebird server run as root";
  lease.lock_fd = open(kServerLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lease.lock_fd < 0) return std::string("cannot open ") + kServerLock;
  const auto deadline = std::chrono::steady_clock::now() + kServerLockWait;
  while (flock(lease.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::string("another test program holds ") + kServerLock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (ServerListening()) return "";
  lease.started = StartServer(log);
  if (lease.started == 0) return "setpriv could not be started";
  const auto ready = std::chrono::steady_clock::now() + kServerStartWait;
  while (!ServerListening()) {
    // An ended server is reaped here, so that its id is never signalled later.
    const bool ended = EndsWithin(lease.started, std::chrono::seconds(0));
    if (ended) lease.started = 0;
    if (ended || std::chrono::steady_clock::now() > ready) {
      return std::string(kServer) + " does not take connections: " + ReadFileBytes(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// Stops the server when this lease started it, then frees the lock.
void ReleaseServer(ServerLease& lease) {
  if (lease.started != 0) StopServer(lease.started);
  lease.started = 0;
  if (lease.lock_fd >= 0) close(lease.lock_fd);
  lease.lock_fd = -1;
}

// A password for the cases' own user: its blank must reach the server whole,
// and its random part keeps a user that a crashed test program left behind
// from being a login anybody knows.
std::string NewPassword() {
  std::random_device random;
  return "with blank " + std::to_string(random()) + std::to_string(random());
}

// SYSDBA's password from the server package's file (ISC_PASSWORD="...").
std::string SysdbaPassword() {
  const std::string text = ReadFileBytes(kSysdbaPasswordFile);
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("ISC_PASSWORD=\"?([^\"\r\n]*)"))) return "";
  return match[1];
}

// What the cases through the server share: the server, a user of their own
// whose password holds a blank, and a database that user owns, created
// through the server in a folder of the server's account.
struct ServerSandbox {
  TempDir scratch;
  TempDir data;
  ServerLease lease;
  std::string sysdba_password;
  std::string user = "VL_E2E_" + std::to_string(getpid());
  std::string password = NewPassword();
  std::string database;  // as the task names it: "localhost:PATH"
  bool user_made = false;
};

// The SYSDBA login for isql-fb.
std::string SysdbaLogin(const ServerSandbox& server) {
  return "USER 'SYSDBA' PASSWORD '" + server.sysdba_password + "'";
}

// The database that holds the user management statements, a SYSDBA's.
std::string AdminDatabase(const ServerSandbox& server) {
  return "'localhost:" + server.data.Join("admin.fdb") + "'";
}

// Readies the server, the user and the database; returns "" or why the
// cases cannot run.
std::string OpenSandbox(ServerSandbox& server) {
  const passwd* account = getpwnam(kServerAccount);
  if (account == nullptr || !PathExists(kServer)) {
    return "the Firebird server must be installed (scripts/install-deps)";
  }
  const std::string why = AcquireServer(server.lease, server.scratch.Join("server.log"));
  if (!why.empty()) return why;
  server.sysdba_password = SysdbaPassword();
  if (server.sysdba_password.empty()) return std::string("no password in ") + kSysdbaPasswordFile;
  if (chown(server.data.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
    return "cannot give " + server.data.path() + " to " + kServerAccount;
  }
  server.database = "localhost:" + server.data.Join("sales.fdb");
  const RunResult made =
      Isql("CREATE DATABASE " + AdminDatabase(server) + " " + SysdbaLogin(server) + ";\n" +
               "CREATE OR ALTER USER " + server.user + " PASSWORD '" + server.password +
               "';\nGRANT CREATE DATABASE TO USER " + server.user + ";\nCOMMIT;\n",
           server.scratch);
  server.user_made = made.exit_code == 0;
  if (!server.user_made) return "isql-fb could not make the user: " + made.output;
  const RunResult created = Isql("CREATE DATABASE '" + server.database + "' USER '" + server.user +
                                     "' PASSWORD '" + server.password + "';\n" + kSampleTable,
                                 server.scratch);
  if (created.exit_code != 0) return "isql-fb could not create the database: " + created.output;
  return "";
}

// Removes the user and releases the server.
void CloseSandbox(ServerSandbox& server) {
  if (server.user_made) {
    Isql("CONNECT " + AdminDatabase(server) + " " + SysdbaLogin(server) +
             ";\nREVOKE CREATE DATABASE FROM USER " + server.user + ";\nDROP USER " + server.user +
             ";\nCOMMIT;\nDROP DATABASE;\n",
         server.scratch);
  }
  ReleaseServer(server.lease);
}

// The cases through "localhost:": the server checks the user and password
// that the task hands to gbak.
class ServerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerSandbox;
    setup_error_ = OpenSandbox(*server_);
  }
  static void TearDownTestSuite() {
    CloseSandbox(*server_);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(setup_error_, ""); }

  static ServerSandbox* server_;
  static std::string setup_error_;
  Sandbox box_{false};  // the program with the real gbak and zip
  const TempDir& dir_ = box_.dir;
  const std::string out_ = dir_.Join("out");
};

ServerSandbox* ServerEndToEnd::server_ = nullptr;
std::string ServerEndToEnd::setup_error_;

// A run of a database through the server comes back through the server,
// with the task's credentials in gbak's environment, into a new database;
// one that is there is never replaced.
TEST_F(ServerEndToEnd, ARunIsRestoredThroughTheServer) {
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                 NightlyIni(server_->database, out_ + "/",
                            "User=" + server_->user + "\r\nPassword=" + server_->password +
                                "\r\nfn_prefx=daily_\r\nRestore=1\r\nZIP=1\r\nDelTmpFile=1\r\n"));
  const RunResult run = box_.Run({"Nightly"});
  ASSERT_EQ(run.output.find("Error"), std::string::npos) << run.output;
  // DelTmpFile=1: the archive holds the restored database only, a file
  // that no server takes; a task that keeps its backup is restored.
  const std::string target = "localhost:" + server_->data.Join("restored.fdb");
  const RunResult database_only = box_.Run({"--restore", "Nightly", target});
  EXPECT_EQ(database_only.exit_code, 2) << database_only.output;
  EXPECT_NE(database_only.output.find("the run kept its restored database only"), std::string::npos)
      << database_only.output;
  WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                 NightlyIni(server_->database, out_ + "/",
                            "User=" + server_->user + "\r\nPassword=" + server_->password +
                                "\r\nfn_prefx=daily_\r\nRestore=1\r\nZIP=1\r\nDelTmpFile=0\r\n"));
  const RunResult kept = box_.Run({"Nightly"});
  ASSERT_EQ(kept.output.find("Error"), std::string::npos) << kept.output;
  const RunResult restored = box_.Run({"--restore", "Nightly", target});
  EXPECT_EQ(restored.exit_code, 0) << restored.output;
  const std::string login = "USER '" + server_->user + "' PASSWORD '" + server_->password + "'";
  EXPECT_NE(CountRows(target, dir_, login).find("3:425"), std::string::npos);
  EXPECT_EQ(restored.output.find(server_->password), std::string::npos);
  const RunResult again = box_.Run({"--restore", "Nightly", target});
  EXPECT_EQ(again.exit_code, 3) << again.output;
  EXPECT_NE(CountRows(target, dir_, login).find("3:425"), std::string::npos);
  Isql("CONNECT '" + target + "' " + login + ";\nDROP DATABASE;\n", dir_);
}

TEST_F(ServerEndToEnd, TheCredentialsOfEachSourceReachTheServer) {
  const std::string user = server_->user;
  const std::string password = server_->password;
  struct Case {
    const char* source;
    std::string user, password;  // the task's keys
    std::string config;          // vorta_lemsk.cfg, or none
    std::string typed;           // answers typed on a terminal, or none
    bool accepted;
  };
  const Case cases[] = {
      {"the task's own", user, password, "", "", true},
      {"typed at the prompt", user, "", "", password + "\n", true},
      {"the fallback in vorta_lemsk.cfg", "", "",
       "[Fallback]\r\nUser=" + user + "\r\nPassword=" + password + "\r\n", "", true},
      {"a wrong password", user, "with blank", "", "", false},
  };
  // An older run of the task, made by the program, and a file of somebody
  // else's: a good run with Keep=1 replaces the older run, a failed one
  // touches neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_ + " && touch " + out_ + "/notes.txt", dir_);
    std::remove(dir_.Join("vorta_lemsk.cfg").c_str());
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                   NightlyIni(server_->database, out_ + "/",
                              "User=" + user + "\r\nPassword=" + password +
                                  "\r\nfn_prefx=daily_\r\nRestore=0\r\nZIP=0\r\n"));
    const RunResult older = box_.Run({"Nightly"});
    const std::string old_base = BackupIn(older.output, out_);
    ASSERT_FALSE(old_base.empty()) << older.output;
    const std::string old_run = old_base.substr(old_base.rfind('/') + 1);
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                   NightlyIni(server_->database, out_ + "/",
                              "User=" + c.user + "\r\nPassword=" + c.password +
                                  "\r\nfn_prefx=daily_\r\nRestore=1\r\nZIP=1\r\nDelTmpFile=0\r\n"
                                  "Keep=1\r\n"));
    std::remove(dir_.Join("vorta_lemsk.cfg").c_str());
    if (!c.config.empty()) WriteFileBytes(dir_.Join("vorta_lemsk.cfg"), c.config);

    RunResult run;
    if (c.typed.empty()) {
      run = box_.Run({"Nightly"});
    } else {
      // A terminal of its own; the answer is typed once the prompt has had
      // time to show.
      WriteFileBytes(dir_.Join("typed.sh"), "sleep 1; printf '%s' '" + c.typed + "'; sleep 1\n");
      run = ShellRun(
          "cd " + dir_.path() + " && sh typed.sh | script -qec './vorta_lemsk Nightly' /dev/null",
          dir_);
    }
    run.output.erase(std::remove(run.output.begin(), run.output.end(), '\r'), run.output.end());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string base = BackupIn(run.output, out_);
    ASSERT_FALSE(base.empty());
    const std::string bare = base.substr(base.rfind('/') + 1);
    const std::string log = ReadFileBytes(base + ".log");

    if (c.accepted) {
      EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
      EXPECT_EQ(Listing(out_),
                bare + "\n" + bare + ".gdb\n" + bare + ".log\n" + bare + ".zip\nnotes.txt\n");
      // The restored database opens and holds the rows of the server's.
      const std::string rows = CountRows(base + ".gdb", dir_);
      EXPECT_NE(rows.find("3:425"), std::string::npos) << rows;
      continue;
    }
    EXPECT_NE(run.output.find("      Error for save : exit code 1\n"), std::string::npos)
        << run.output;
    // gbak's reason stands in the log before the error line.
    const std::string reason = "Your user name and password are not defined";
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_LT(log.find(reason), log.find("      Error for save : exit code 1\r\n")) << log;
    // Nothing is deleted but what this run's backup left, and only the log
    // is archived.
    const std::regex deletion("Delete: ([^\n]*)\n");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), deletion), end; it != end;
         ++it) {
      EXPECT_EQ((*it)[1].str(), base);
    }
    std::vector<std::string> left = {old_run, old_run + ".log", bare + ".log", bare + ".zip",
                                     "notes.txt"};
    std::sort(left.begin(), left.end());
    std::string listing;
    for (const std::string& name : left) listing += name + "\n";
    EXPECT_EQ(Listing(out_), listing);
    EXPECT_EQ(Shell("unzip -Z1 " + base + ".zip", dir_), bare + ".log\n");
    const std::string rows = CountRows(server_->database, dir_, SysdbaLogin(*server_));
    EXPECT_NE(rows.find("3:425"), std::string::npos) << rows;
  }
}

// --probe through the server: the task's credentials connect, a wrong
// password and a server that does not answer (no server on the port the
// name gives) fail with gbak's own reason.
TEST_F(ServerEndToEnd, ProbeConnectsWithTheTasksCredentials) {
  const std::string user = server_->user;
  const std::string path = server_->database.substr(server_->database.find(':') + 1);
  struct Case {
    const char* name;
    std::string database, password;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"the right password", server_->database, server_->password, 0, "OK\n"},
      {"a wrong password", server_->database, "with blank", 2,
       "Your user name and password are not defined"},
      {"no server", "localhost/3053:" + path, server_->password, 2,
       "Unable to complete network request"},
  };
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(
        dir_.Join("vorta_lemsk.ini"),
        NightlyIni(c.database, out_ + "/", "User=" + user + "\r\nPassword=" + c.password + "\r\n"));
    std::filesystem::permissions(dir_.Join("vorta_lemsk.ini"), std::filesystem::perms(0600));
    const RunResult run = box_.Run({"--probe", "Nightly"});
    EXPECT_EQ(run.exit_code, c.code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.code != 0) {
      EXPECT_NE(run.output.find("Connection: gbak -b -m " + c.database + " as " + user +
                                " failed (exit code 1)\n"),
                std::string::npos)
          << run.output;
    }
    EXPECT_EQ(Listing(out_), "");
  }
}

// A copy elsewhere through the real rclone: a remote of type "local" and a
// WebDAV server that rclone itself serves on 127.0.0.1 for the fixture.
const char* const kRclone = "/usr/bin/rclone";

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listening =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

class RcloneCopy : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    if (!PathExists(kRclone)) FAIL() << "rclone must be installed (scripts/install-deps)";
    std::filesystem::create_directory(local_);
    std::filesystem::create_directory(served_);
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    // rclone serves the folder as long as the fixture lives, and dies with
    // this program (its parent-death signal).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = dir_.Join("serve.log");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // No cache of the folder: the tests change it behind the server's back.
    std::vector<std::string> items{"setpriv",
                                   "--pdeathsig=KILL",
                                   "--",
                                   kRclone,
                                   "serve",
                                   "webdav",
                                   "--addr",
                                   "127.0.0.1:" + std::to_string(port_),
                                   "--dir-cache-time",
                                   "0s",
                                   served_};
    std::vector<char*> argv;
    for (auto& item : items) argv.push_back(&item[0]);
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&server_, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Listening(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(Listening(port_)) << ReadFileBytes(log);
    // The configuration holds the remotes; only root may read it.
    WriteFileBytes(config_, "[loc]\ntype = local\n\n[dav]\ntype = webdav\nurl = http://127.0.0.1:" +
                                std::to_string(port_) +
                                "/\nvendor = other\n\n[down]\ntype = webdav\nurl = "
                                "http://127.0.0.1:" +
                                std::to_string(FreePort()) + "/\nvendor = other\n");
    std::filesystem::permissions(config_, std::filesystem::perms(0600));
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"),
                   "[Run]\r\nExitCodes=1\r\nRcloneConfig=" + config_ + "\r\n");
  }
  void TearDown() override {
    if (server_ != 0) StopServer(server_);
  }

  RunResult RunCopy(const std::string& copy_to, const std::string& keys = "") {
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                   NightlyIni(db_, out_ + "/",
                              "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nZIP=1\r\n"
                              "CopyTo=" +
                                  copy_to + "\r\n" + keys));
    return box_.Run({"Nightly"});
  }

  const std::string local_ = dir_.Join("local");
  const std::string served_ = dir_.Join("served");
  const std::string config_ = dir_.Join("rclone.conf");
  int port_ = 0;
  pid_t server_ = 0;
};

// Each remote gets the archive, byte for byte, under its own name; the
// record names the copy with its size, hash and the remote's time.
TEST_F(RcloneCopy, AGoodRunsArchiveArrivesWholeOnEachRemote) {
  // The local remote gives the SHA-256; WebDAV gives no hash, and its copy
  // is read back.
  const struct {
    std::string first;
    std::string second;
    std::string method;
  } remotes[] = {{"loc:" + local_ + "/nightly", local_, "sha256"},
                 {"dav:nightly", served_, "download"}};
  for (const auto& remote : remotes) {
    SCOPED_TRACE(remote.first);
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    const RunResult run = RunCopy(remote.first);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string base = BaseName(run.output);
    const std::string bare = base.substr(out_.size() + 1);
    EXPECT_NE(
        run.output.find("   Copy: " + base + ".zip -> " + remote.first + "/" + bare + ".zip\n"),
        std::string::npos)
        << run.output;
    EXPECT_TRUE(ReadFileBytes(remote.second + "/nightly/" + bare + ".zip") ==
                ReadFileBytes(base + ".zip"));
    const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_FALSE(runs.empty());
    ASSERT_EQ(runs.back().copies.size(), 2u);  // the archive and its manifest
    EXPECT_EQ(runs.back().copy_target, remote.first);
    EXPECT_EQ(runs.back().copies[0].size, std::filesystem::file_size(base + ".zip"));
    EXPECT_FALSE(runs.back().copies[0].remote_time.empty());
    EXPECT_EQ(runs.back().copies[0].method, remote.method);
  }
}

// A remote that is down: rclone's own error, the copy's error line, a
// failed run (exit code 3), the local files as they were.
TEST_F(RcloneCopy, ARemoteThatIsDownFailsTheRunAndKeepsTheLocalFiles) {
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  const RunResult run = RunCopy("down:nightly");
  EXPECT_EQ(run.exit_code, 3) << run.output;
  const std::string base = BaseName(run.output);
  const std::string bare = base.substr(out_.size() + 1);
  EXPECT_NE(run.output.find("   Copy: " + base + ".zip -> down:nightly/" + bare + ".zip\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("connection refused"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("      Error for copy : exit code 1\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(Listing(out_), bare + "\n" + bare + ".gdb\n" + bare + ".log\n" + bare + ".zip\n");
  const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, RunVerdict::kFailed);
  EXPECT_EQ(runs[0].reason, "copy: exit code 1");
  // The configuration is rclone's alone: nothing of it reaches the report.
  EXPECT_EQ(run.output.find("vendor"), std::string::npos);
}

// Keep=1 over the WebDAV remote: the second run removes the first run's
// files and its copy; a copy changed on the remote before a Keep is
// reported and kept, one missing is reported, and neither is deleted by
// its name alone.
TEST_F(RcloneCopy, KeepRemovesTheCopyOnlyWhileItIsTheRunsOwn) {
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  std::vector<std::string> bares;
  const auto run_once = [&]() {
    const RunResult run = RunCopy("dav:nightly", "Keep=1\r\n");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    bares.push_back(BaseName(run.output).substr(out_.size() + 1));
    return run.output;
  };
  run_once();
  std::string output = run_once();
  const std::string copies = served_ + "/nightly/";
  EXPECT_NE(output.find("   Delete: dav:nightly/" + bares[0] + ".zip\n"), std::string::npos)
      << output;
  EXPECT_FALSE(PathExists(copies + bares[0] + ".zip"));
  EXPECT_FALSE(PathExists(out_ + "/" + bares[0] + ".zip"));

  // Another file of the same size at the second run's name.
  std::string changed = ReadFileBytes(copies + bares[1] + ".zip");
  changed[changed.size() / 2] ^= 1;
  std::filesystem::remove(copies + bares[1] + ".zip");
  WriteFileBytes(copies + bares[1] + ".zip", changed);
  // WebDAV gives times in whole seconds and no hash: the new file's time is
  // made an hour older, so that it cannot fall into the copy's second.
  std::filesystem::last_write_time(
      copies + bares[1] + ".zip",
      std::filesystem::last_write_time(copies + bares[1] + ".zip") - std::chrono::hours(1));
  output = run_once();
  EXPECT_NE(
      output.find("   Keep: dav:nightly/" + bares[1] + ".zip - changed since its run, kept\n"),
      std::string::npos)
      << output;
  EXPECT_TRUE(ReadFileBytes(copies + bares[1] + ".zip") == changed);
  // Its run keeps its log and its line, for the next Keep to try again.
  EXPECT_TRUE(PathExists(out_ + "/" + bares[1] + ".log"));

  std::filesystem::remove(copies + bares[2] + ".zip");
  output = run_once();
  EXPECT_NE(output.find("   Keep: dav:nightly/" + bares[2] + ".zip - already gone\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(ReadFileBytes(copies + bares[1] + ".zip") == changed);
  EXPECT_TRUE(PathExists(copies + bares[3] + ".zip"));
}

// --check and --probe over WebDAV: a folder that is there passes (and the
// probe leaves nothing), one that is not and a server that refuses are
// refusals.
TEST_F(RcloneCopy, CheckAndProbeProveTheFolderTakesACopy) {
  Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  std::filesystem::create_directory(served_ + "/nightly");
  const struct {
    std::string remote;
    int exit_code;
    std::string line;
  } cases[] = {
      {"dav:nightly", 0, "CopyTo: dav:nightly - reachable through " + std::string(kRclone)},
      {"dav:elsewhere", 2,
       "CopyTo: dav:elsewhere - not there: make the bucket or folder first (rclone mkdir)"},
      {"down:nightly", 2, "CopyTo: down:nightly - not reachable (exit code 1)"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--check", "--probe"}) {
      SCOPED_TRACE(c.remote + " " + option);
      WriteFileBytes(
          dir_.Join("vorta_lemsk.ini"),
          NightlyIni(db_, out_ + "/",
                     "User=SYSDBA\r\nPassword=masterkey\r\nZIP=1\r\nCopyTo=" + c.remote + "\r\n"));
      const RunResult run = box_.Run({option, "Nightly"});
      EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    }
  }
  EXPECT_EQ(Listing(served_ + "/nightly"), "");
}

// A copy to S3 through the real rclone against an S3 API of its own: moto's
// server on a free port of 127.0.0.1, started once for the cases, under a
// parent-death signal, stopped by its pid. Each case has a bucket of its own.
const char* const kMotoServer = "/root/.pyenv/shims/moto_server";

class S3Copy : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    if (!PathExists(kMotoServer) || !PathExists(kRclone)) return;
    scratch_ = new TempDir();
    port_ = FreePort();
    server_ = SpawnWithParent({}, {kMotoServer, "-H", "127.0.0.1", "-p", std::to_string(port_)},
                              scratch_->Join("moto.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_ != 0 && !Listening(port_) && std::chrono::steady_clock::now() < deadline &&
           !EndsWithin(server_, std::chrono::seconds(0))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  static void TearDownTestSuite() {
    if (server_ != 0) StopServer(server_);
    server_ = 0;
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    if (!PathExists(kMotoServer)) FAIL() << kMotoServer << " must be installed (Python moto)";
    ASSERT_TRUE(server_ != 0 && Listening(port_)) << ReadFileBytes(scratch_->Join("moto.log"));
    bucket_ = "acme-" + std::to_string(++buckets_);
    const std::string endpoint = "endpoint = http://127.0.0.1:";
    const std::string s3 =
        "type = s3\nprovider = Other\nforce_path_style = true\n"
        "access_key_id = vorta\nsecret_access_key = lemsk\n"
        "region = us-east-1\nno_check_bucket = true\n";
    const RunResult password = Rclone({"obscure", "crypt secret"});
    ASSERT_EQ(password.exit_code, 0) << password.output;
    WriteFileBytes(config_, "[s3]\n" + s3 + endpoint + std::to_string(port_) + "\n\n[s3down]\n" +
                                s3 + endpoint + std::to_string(FreePort()) +
                                "\n\n[sec]\ntype = crypt\nremote = s3:" + bucket_ +
                                "/sealed\npassword = " + Lines(password.output).at(0) + "\n");
    std::filesystem::permissions(config_, std::filesystem::perms(0600));
    SetCfg("");
    const RunResult made = Rclone({"mkdir", "--s3-no-check-bucket=false", "s3:" + bucket_});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
  }

  // vorta_lemsk.cfg with the configuration and `keys`.
  void SetCfg(const std::string& keys) {
    WriteFileBytes(dir_.Join("vorta_lemsk.cfg"),
                   "[Run]\r\nExitCodes=1\r\nRcloneConfig=" + config_ + "\r\n" + keys);
  }

  // The real rclone with the cases' configuration; rclone 1.60 refuses a
  // plain-http endpoint while AWS_CA_BUNDLE is set, as it is on this kind
  // of machine.
  RunResult Rclone(const std::vector<std::string>& args) {
    std::vector<std::string> items = {"-u", "AWS_CA_BUNDLE", kRclone, "--config", config_};
    items.insert(items.end(), args.begin(), args.end());
    return RunCaptured("/usr/bin/env", items);
  }

  // A run of "Nightly" (ZIP on) that copies to `copy_to`; the program's
  // rclone calls get the environment without AWS_CA_BUNDLE.
  RunResult RunCopy(const std::string& copy_to, const std::string& keys = "") {
    WriteFileBytes(dir_.Join("vorta_lemsk.ini"),
                   NightlyIni(db_, out_ + "/",
                              "User=SYSDBA\r\nPassword=masterkey\r\nfn_prefx=daily_\r\nZIP=1\r\n"
                              "CopyTo=" +
                                  copy_to + "\r\n" + keys));
    const char* bundle = getenv("AWS_CA_BUNDLE");
    const std::string saved = bundle != nullptr ? bundle : "";
    unsetenv("AWS_CA_BUNDLE");
    RunResult run = box_.Run({"Nightly"});
    if (bundle != nullptr) setenv("AWS_CA_BUNDLE", saved.c_str(), 1);
    return run;
  }

  // The bare name of the run of `output`.
  std::string Bare(const std::string& output) { return BaseName(output).substr(out_.size() + 1); }

  static TempDir* scratch_;
  static int port_;
  static pid_t server_;
  static int buckets_;
  const std::string config_ = dir_.Join("rclone.conf");
  std::string bucket_;
};

TempDir* S3Copy::scratch_ = nullptr;
int S3Copy::port_ = 0;
pid_t S3Copy::server_ = 0;
int S3Copy::buckets_ = 0;

// A good run's archive arrives in the bucket byte for byte, read back
// through rclone; plain S3 proves it by its MD5, the crypt remote over the
// same bucket by cryptcheck, and the record says which.
TEST_F(S3Copy, AGoodRunsArchiveArrivesWholeAndProven) {
  const struct {
    std::string remote;
    std::string method;
  } cases[] = {{"s3:" + bucket_ + "/nightly", "md5"}, {"sec:nightly", "cryptcheck"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    const RunResult run = RunCopy(c.remote);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string bare = Bare(run.output);
    EXPECT_NE(run.output.find("   Copy: " + out_ + "/" + bare + ".zip -> " + c.remote + "/" + bare +
                              ".zip\n"),
              std::string::npos)
        << run.output;
    const RunResult back = Rclone({"cat", c.remote + "/" + bare + ".zip"});
    EXPECT_EQ(back.exit_code, 0);
    EXPECT_TRUE(back.output == ReadFileBytes(out_ + "/" + bare + ".zip"));
    const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().verdict, RunVerdict::kGood);
    ASSERT_FALSE(runs.back().copies.empty());
    EXPECT_EQ(runs.back().copies[0].method, c.method);
    // Beside it, the manifest that proves a download without the record.
    const std::string zip = out_ + "/" + bare + ".zip";
    const std::string manifest = Rclone({"cat", c.remote + "/" + bare + ".manifest"}).output;
    const std::string version = Lines(box_.Run({"--version"}).output).at(0);
    EXPECT_EQ(manifest, "{\n  \"format\": 1,\n  \"task\": \"Nightly\",\n  \"stamp\": \"" +
                            runs.back().stamp + "\",\n  \"verdict\": \"good\",\n  \"version\": \"" +
                            version.substr(0, version.find(" (")) +
                            "\",\n  \"files\": [\n    {\"name\": \"" + bare + ".zip\", \"size\": " +
                            std::to_string(std::filesystem::file_size(zip)) + ", \"sha256\": \"" +
                            Shell("sha256sum " + zip, dir_).substr(0, 64) + "\"}\n  ]\n}\n");
    EXPECT_FALSE(PathExists(out_ + "/" + bare + ".manifest"));
  }
  // What the crypt remote stores is not the archive's bytes.
  const RunResult sealed = Rclone({"lsf", "-R", "s3:" + bucket_ + "/sealed"});
  EXPECT_EQ(sealed.output.find(".zip"), std::string::npos) << sealed.output;
}

// The local files gone, the run comes back from the bucket, and a drill of
// the copy proves it; a copy changed in the bucket is refused with the
// reason and leaves no database.
TEST_F(S3Copy, ARunComesBackFromTheBucketAndAChangedCopyIsRefused) {
  const std::string remote = "s3:" + bucket_ + "/nightly";
  const RunResult run = RunCopy(remote);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string bare = Bare(run.output);
  Shell("rm -f " + out_ + "/*", dir_);
  const char* bundle = getenv("AWS_CA_BUNDLE");
  const std::string saved = bundle != nullptr ? bundle : "";
  unsetenv("AWS_CA_BUNDLE");
  const std::string first = dir_.Join("first.fdb");
  const RunResult restored = box_.Run({"--restore", "Nightly", first});
  const RunResult drill = box_.Run({"--verify", "Nightly", "--from-copy"});
  // The record lost: the manifest in the bucket proves the copy.
  const std::string record = ReadFileBytes(dir_.Join("vorta_lemsk.runs"));
  std::filesystem::remove(dir_.Join("vorta_lemsk.runs"));
  const std::string manifested = dir_.Join("manifested.fdb");
  const RunResult from =
      box_.Run({"--restore-from", remote + "/" + bare + ".manifest", manifested});
  WriteFileBytes(dir_.Join("vorta_lemsk.runs"), record);
  // The copy changed in the bucket: same name, one byte other.
  const std::string changed = dir_.Join("changed.zip");
  std::string bytes = Rclone({"cat", remote + "/" + bare + ".zip"}).output;
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  WriteFileBytes(changed, bytes);
  Rclone({"copyto", changed, remote + "/" + bare + ".zip"});
  const std::string second = dir_.Join("second.fdb");
  const RunResult refused = box_.Run({"--restore", "Nightly", second});
  if (bundle != nullptr) setenv("AWS_CA_BUNDLE", saved.c_str(), 1);

  EXPECT_EQ(restored.exit_code, 0) << restored.output;
  EXPECT_NE(restored.output.find("   Fetch: " + remote + "/" + bare + ".zip"), std::string::npos)
      << restored.output;
  EXPECT_NE(CountRows(first, dir_).find("3:425"), std::string::npos);
  EXPECT_EQ(from.exit_code, 0) << from.output;
  EXPECT_NE(CountRows(manifested, dir_).find("3:425"), std::string::npos);
  EXPECT_EQ(drill.exit_code, 0) << drill.output;
  EXPECT_NE(ReadFileBytes(dir_.Join("vorta_lemsk.runs"))
                .find("event=verified\tresult=good\treason=\tat="),
            std::string::npos);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_NE(refused.output.find(bare + ".zip - SHA-256 differs from the record"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(PathExists(second));
  EXPECT_EQ(Listing(dir_.path()).find(".vorta_lemsk-restore-"), std::string::npos);
}

// A bucket that is not there, a server that refuses and one that takes the
// connection and never answers: the error line, a failed run, the local
// files as they were, and the program's bound on the wait (CopyTimeout=2:
// a call without progress is ended after 4 s).
TEST_F(S3Copy, AStoreThatCannotTakeTheCopyFailsTheRunInTime) {
  SetCfg("CopyTimeout=2\r\n");
  const struct {
    std::string name;
    std::string remote;
    std::string rclone_says;
    std::string error;
  } cases[] = {
      {"no bucket", "s3:nobucket-" + bucket_ + "/nightly", "NoSuchBucket", "exit code 1"},
      {"refused", "s3down:" + bucket_ + "/nightly", "connection refused", "exit code 1"},
      {"hung", "s3:" + bucket_ + "/nightly", "", "{T} - no progress within 4 s, ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -rf " + out_ + " && mkdir -m 755 " + out_, dir_);
    std::filesystem::remove(dir_.Join("vorta_lemsk.runs"));
    if (c.name == "hung") kill(server_, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunCopy(c.remote);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.name == "hung") kill(server_, SIGCONT);
    EXPECT_EQ(run.exit_code, 3) << run.output;
    const std::string bare = Bare(run.output);
    std::string error = c.error;
    if (error.rfind("{T}", 0) == 0) error = c.remote + "/" + bare + ".zip" + error.substr(3);
    EXPECT_NE(run.output.find("      Error for copy : " + error + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.rclone_says), std::string::npos) << run.output;
    EXPECT_EQ(Listing(out_), bare + "\n" + bare + ".gdb\n" + bare + ".log\n" + bare + ".zip\n");
    const std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verdict, RunVerdict::kFailed);
    EXPECT_EQ(runs[0].reason, "copy: " + error);
    // A bound, not a measure: well under rclone's own retries of minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

// Keep=1 over S3: a copy a lifecycle rule (here rclone) took before Keep
// is already gone and its run removed; a copy replaced since is kept,
// with its run's log.
TEST_F(S3Copy, KeepFindsACopyGoneAndKeepsAChangedOne) {
  const std::string remote = "s3:" + bucket_ + "/nightly";
  std::vector<std::string> bares;
  const auto run_once = [&]() {
    const RunResult run = RunCopy(remote, "Keep=1\r\n");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    bares.push_back(Bare(run.output));
    return run.output;
  };
  run_once();
  ASSERT_EQ(Rclone({"deletefile", remote + "/" + bares[0] + ".zip"}).exit_code, 0);
  std::string output = run_once();
  EXPECT_NE(output.find("   Keep: " + remote + "/" + bares[0] + ".zip - already gone\n"),
            std::string::npos)
      << output;
  EXPECT_FALSE(PathExists(out_ + "/" + bares[0] + ".log"));
  std::vector<RunRecordEntry> runs = ReadRunRecords(dir_.Join("vorta_lemsk.runs"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].verdict, RunVerdict::kRemoved);

  const std::string other = dir_.Join("other.zip");
  WriteFileBytes(other, "not the run's archive");
  ASSERT_EQ(Rclone({"copyto", other, remote + "/" + bares[1] + ".zip"}).exit_code, 0);
  output = run_once();
  EXPECT_NE(
      output.find("   Keep: " + remote + "/" + bares[1] + ".zip - changed since its run, kept\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(Rclone({"cat", remote + "/" + bares[1] + ".zip"}).output, "not the run's archive");
  EXPECT_TRUE(PathExists(out_ + "/" + bares[1] + ".log"));
}

// Copy rules that keep more than the local ones (Keep=1, CopyKeep=2): after
// three runs one run is here and two are in the bucket.
TEST_F(S3Copy, CopyRulesKeepMoreInTheBucketThanHere) {
  const std::string remote = "s3:" + bucket_ + "/nightly";
  std::vector<std::string> bares;
  for (int i = 0; i < 3; ++i) {
    const RunResult run = RunCopy(remote, "Keep=1\r\nCopyKeep=2\r\n");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    bares.push_back(Bare(run.output));
  }
  EXPECT_EQ(Listing(out_),
            bares[2] + "\n" + bares[2] + ".gdb\n" + bares[2] + ".log\n" + bares[2] + ".zip\n");
  EXPECT_EQ(Rclone({"lsf", remote}).output, bares[1] + ".manifest\n" + bares[1] + ".zip\n" +
                                                bares[2] + ".manifest\n" + bares[2] + ".zip\n");
}

// --check proves the remote reachable and the bucket there; --probe also
// writes, reads back and deletes a small object. A bucket that is not there,
// a server that refuses and one that never answers are refusals (exit 2),
// each within the check's bound.
TEST_F(S3Copy, CheckAndProbeProveTheBucketTakesACopy) {
  SetCfg("CopyTimeout=2\r\n");
  const std::string good = "s3:" + bucket_ + "/nightly";
  const struct {
    std::string name;
    std::string remote;
    int exit_code;
    std::string line;
  } cases[] = {
      {"good", good, 0, "CopyTo: " + good + " - reachable through " + std::string(kRclone)},
      {"no bucket", "s3:nobucket-" + bucket_ + "/nightly", 2,
       "CopyTo: s3:nobucket-" + bucket_ +
           "/nightly - not there: make the bucket or folder first (rclone mkdir)"},
      {"refused", "s3down:" + bucket_ + "/nightly", 2,
       "CopyTo: s3down:" + bucket_ + "/nightly - not reachable (exit code 1)"},
      {"hung", good, 2, "CopyTo: " + good + " - not reachable (no answer within 4 s)"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--check", "--probe"}) {
      SCOPED_TRACE(c.name + " " + option);
      if (c.name == "hung") kill(server_, SIGSTOP);
      WriteFileBytes(
          dir_.Join("vorta_lemsk.ini"),
          NightlyIni(db_, out_ + "/",
                     "User=SYSDBA\r\nPassword=masterkey\r\nZIP=1\r\nCopyTo=" + c.remote + "\r\n"));
      const char* bundle = getenv("AWS_CA_BUNDLE");
      const std::string saved = bundle != nullptr ? bundle : "";
      unsetenv("AWS_CA_BUNDLE");
      const auto start = std::chrono::steady_clock::now();
      const RunResult run = box_.Run({option, "Nightly"});
      const auto took = std::chrono::steady_clock::now() - start;
      if (bundle != nullptr) setenv("AWS_CA_BUNDLE", saved.c_str(), 1);
      if (c.name == "hung") kill(server_, SIGCONT);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
      EXPECT_LT(took, std::chrono::seconds(30));
    }
  }
  // The probe left nothing behind, here or in the bucket.
  EXPECT_EQ(Rclone({"lsf", good}).output.find(".vorta_lemsk-probe"), std::string::npos);
  EXPECT_EQ(Listing(out_).find(".vorta_lemsk-probe"), std::string::npos);
}

}  // namespace
