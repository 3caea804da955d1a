// Windows cases of the black-box tests: destinations and a settings file in
// writable folders of a drive and of shares whose roots cannot be written
// (under Wine the CTest fixture readonly_roots mounts them,
// tests/readonly_roots.sh), and names in a double-byte code page (run as the
// CTest test program_test_cp932, with code page 932 active).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "metrics.h"
#include "program.h"
#include "sandbox.h"
#include "settings.h"
#include "settings_file.h"
#include "system_text.h"
#include "test_support.h"

namespace {

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns true when a file can be created in `folder`; it is removed again.
bool CanCreateIn(const std::string& folder) {
  const std::string name = folder + "vl_can_create";
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  DeleteFileA(name.c_str());
  return true;
}

// The names in `folder`, "." and ".." left out.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

// The one file that `folder` (with its separator) holds whose name ends
// in `suffix`; "" when there is not exactly one.
std::string OnlyFile(const std::string& folder, const std::string& suffix) {
  std::string found;
  int count = 0;
  for (const std::string& name : Entries(folder)) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = folder + name;
      ++count;
    }
  }
  return count == 1 ? found : std::string();
}

// Removes the files in `folder` (ending in its separator).
void Empty(const std::string& folder) {
  for (const std::string& name : Entries(folder)) DeleteFileA((folder + name).c_str());
}

// Removes `folder` (ending in its separator) with its files.
void RemoveFolder(const std::string& folder) {
  Empty(folder);
  RemoveDirectoryA(folder.c_str());
}

const std::string kDrive = std::string(VL_RO_DRIVE) + ":\\";
const std::string kShareRo = std::string("\\\\") + VL_UNC_SERVER + "\\ro\\";
const std::string kShareRw = std::string("\\\\") + VL_UNC_SERVER + "\\rw\\";

class ReadOnlyRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsFolder(kDrive + "Backup")) {
      GTEST_SKIP() << kDrive << " is not mapped; ctest maps it with the fixture readonly_roots";
    }
    // The fixture's promise: the roots refuse new files, the folder takes them.
    ASSERT_FALSE(CanCreateIn(kDrive));
    ASSERT_FALSE(CanCreateIn(kShareRo));
    ASSERT_FALSE(CanCreateIn(kDrive + "ReadOnly\\"));
    ASSERT_TRUE(CanCreateIn(kDrive + "Backup\\"));
    ASSERT_TRUE(Entries(kDrive + "Backup\\").empty());
  }
  void TearDown() override {
    RemoveFolder(kDrive + "Backup\\prog\\");
    Empty(kDrive + "Backup\\");
  }
};

// A standard account cannot create files in C:\, and a share may refuse
// its root: a destination folder that can be written passes the drive gate
// wherever its root stands, and so does a share's writable root. The probe
// leaves nothing behind.
TEST_F(ReadOnlyRoots, AWritableDestinationPassesTheDriveGate) {
  const std::string error = "Error in : vorta_lemsk T";
  struct Case {
    std::string dest;
    bool runs;
  };
  const Case cases[] = {
      {kDrive + "Backup\\", true},
      {kShareRo + "Backup\\", true},
      {kShareRw, true},
      {kDrive + "ReadOnly\\", false},
      {kShareRo + "ReadOnly\\", false},
      {kShareRo + "Missing\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    Sandbox box;
    box.SetRunnableTask(0, 0, 0);
    WriteSettingText(box.ini, "T", "NameDir_dest", c.dest);
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, 0);
    if (c.runs) {
      std::string base;
      const std::vector<std::string> report = ReportLines(run.output, base);
      EXPECT_EQ(report, ExpectedReport({kFileB}, base));
      EXPECT_EQ(base.rfind(c.dest, 0), 0u) << base;
      EXPECT_TRUE(IsFile(base));
      EXPECT_TRUE(IsFile(base + ".log"));
    } else {
      EXPECT_EQ(run.output,
                Console({"", error, std::string("   Disk: ") + c.dest[0] + " - ReadOnly", ""}));
      EXPECT_FALSE(PathExists(box.gbak + ".calls"));
    }
    EXPECT_EQ(Entries(kDrive + "Backup\\").size(), c.runs ? 2u : 0u);
    Empty(kDrive + "Backup\\");
  }
}

// The settings file beside a program in a writable folder on such a drive
// is written; every write used to be skipped without a word. On a share the
// settings accessors show the same: Wine names a program started from a
// share "UNC\server\..." where Windows names it "\\server\...".
TEST_F(ReadOnlyRoots, ASettingsFileInAWritableFolderIsWritten) {
  const std::string folder = kDrive + "Backup\\prog\\";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string exe = folder + "vorta_lemsk.exe";
  CopyExecutable(ProgramPath(), exe);
  const RunResult run = RunCaptured(exe, {"Nightly"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadSettingText(folder + "vorta_lemsk.ini", "ABOUT", "NameEXE", "<missing>"), exe);
  EXPECT_EQ(ReadSettingText(folder + "vorta_lemsk.ini", "Nightly", "Restore", "<missing>"), "1");
  std::vector<std::string> entries = Entries(folder);
  std::sort(entries.begin(), entries.end());
  // The run record holds the start, which the new task refused, and its
  // lock; the task's own lock lies beside them.
  EXPECT_EQ(entries.size(), 6u);
  EXPECT_TRUE(
      std::regex_match(entries.back(), std::regex("vorta_lemsk_nightly_[0-9a-f]{8}\\.lock")))
      << entries.back();
  entries.pop_back();
  EXPECT_EQ(entries,
            (std::vector<std::string>{"vorta_lemsk.exe", "vorta_lemsk.ini", "vorta_lemsk.ini.lock",
                                      "vorta_lemsk.runs", "vorta_lemsk.runs.lock"}));

  const std::string on_share = kShareRo + "Backup\\vorta_lemsk.ini";
  WriteSettingText(on_share, "s", "k", "v");
  EXPECT_EQ(ReadSettingText(on_share, "s", "k", "<missing>"), "v");
  // A folder that cannot be written gets no write, and no error.
  const std::string read_only = kShareRo + "ReadOnly\\vorta_lemsk.ini";
  EXPECT_NO_THROW(WriteSettingText(read_only, "s", "k", "v"));
  EXPECT_FALSE(IsFile(read_only));
}

// 春 (0x8F 0x74) and 週 (0x8F 0x54) differ only in a trail byte that has
// the value of a letter in another case: they are two tasks. Keep=1 of one
// never touches the other's run in the same folder, and neither --list nor
// --check takes one for the other.
TEST(CodePage932, KeepOfATaskLeavesATaskThatDiffersInATrailByteAlone) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "runs as the CTest test program_test_cp932, with code page 932 active";
  }
  const std::string haru = "\x8F\x74";
  const std::string shu = "\x8F\x54";
  Sandbox box;
  const std::string keys =
      "Active=1\nNameDB_full=localhost:C:\\data\\sales.gdb\nNameDir_dest=" + box.out +
      "\nUser=U\nPassword=P\nRestore=0\nKeep=1\n";
  box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip + "\n[" +
             shu + "]\n" + keys + "[" + haru + "]\n" + keys);
  std::vector<std::string> bases;
  for (const std::string& task : {shu, haru, haru}) {
    const RunResult run = box.Run({task});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string base;
    ReportLines(run.output, base);
    ASSERT_FALSE(base.empty()) << run.output;
    bases.push_back(base);
  }
  EXPECT_TRUE(IsFile(bases[0]) && IsFile(bases[0] + ".log"));
  EXPECT_FALSE(IsFile(bases[1]) || IsFile(bases[1] + ".log"));
  EXPECT_TRUE(IsFile(bases[2]) && IsFile(bases[2] + ".log"));
  const std::string record = ReadFileBytes(box.dir.Join("vorta_lemsk.runs"));
  const std::string shu_base = bases[0].substr(bases[0].rfind('\\') + 1);
  for (const std::string& line : Lines(record)) {
    if (line.find("\tbase=" + shu_base + "\t") == std::string::npos) continue;
    EXPECT_EQ(line.find("\tverdict=removed\t"), std::string::npos) << line;
  }
  const RunResult list = box.Run({"--list"});
  for (const std::string& line : Lines(list.output))
    EXPECT_NE(line.find("good"), std::string::npos) << line;
  const RunResult check = box.Run({"--check", shu});
  EXPECT_EQ(check.output.find("only in another case"), std::string::npos) << check.output;
}

// 0x95 0x5C is the character 表 in code page 932; its second byte has the
// value of a backslash. A destination, a database file, credentials and a
// task name that hold it reach the files and the tools whole.
TEST(CodePage932, DoubleByteNamesReachTheFilesAndTheToolsWhole) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "runs as the CTest test program_test_cp932, with code page 932 active";
  }
  const std::string hyo = "\x95\x5C";
  const std::string task = "T " + hyo;
  const std::string db = "localhost:C:\\My Data\\" + hyo;
  const std::string user = "U " + hyo;
  const std::string password = "p " + hyo + "\"" + hyo;
  Sandbox box;
  const std::string folder = box.out + hyo;
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  struct Case {
    std::string dest;      // as set
    std::string written;   // as written back
    std::string files_in;  // where the run's files go
  };
  const Case cases[] = {
      {folder + "\\", folder + "\\", folder + "\\"},
      // Without its final backslash the destination is its folder part.
      {folder, box.out, box.out},
  };
  // The metrics label is the task name in UTF-8: 表 is E8 A1 A8 there.
  const std::string metrics = box.dir.Join("metrics") + "\\";
  ASSERT_TRUE(CreateDirectoryA(metrics.c_str(), nullptr));
  WriteFileBytes(box.cfg, "[Run]\r\nMetricsDir=" + metrics + "\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip +
               "\n[" + task + "]\nActive=1\nNameDB_full=" + db + "\nNameDir_dest=" + c.dest +
               "\nUser=" + user + "\nPassword=" + password + "\nfn_prefx=" + hyo +
               "\nRestore=1\nZIP=1\n");
    std::remove((box.gbak + ".calls").c_str());
    std::remove((box.gbak + ".env").c_str());
    std::remove((box.zip + ".calls").c_str());
    const RunResult run = box.Run({task});
    EXPECT_EQ(run.exit_code, 0);
    std::string base;
    ReportLines(run.output, base);
    // The prefix and the stem are the character each.
    const std::string lead = c.files_in + hyo + hyo + "_";
    ASSERT_EQ(base.rfind(lead, 0), 0u) << run.output;
    EXPECT_TRUE(std::regex_match(base.substr(lead.size()), std::regex("[0-9]{14}_arc"))) << base;
    const std::string credentials = "|-user|" + user;
    EXPECT_EQ(box.Calls(box.gbak),
              (std::vector<std::string>{"-b|" + db + "|" + base + credentials,
                                        "-c|" + base + "|" + base + ".gdb" + credentials}));
    EXPECT_EQ(box.Environments(box.gbak), std::vector<std::string>(2, "ISC_PASSWORD=" + password));
    EXPECT_EQ(box.Calls(box.zip),
              (std::vector<std::string>{ZipCall(base, base), ZipCall(base, base + ".gdb"),
                                        ZipCall(base, base + ".log")}));
    for (const char* suffix : {"", ".gdb", ".log", ".zip"}) {
      EXPECT_TRUE(IsFile(base + suffix)) << suffix;
    }
    EXPECT_EQ(ReadSettingText(box.ini, task, "NameDir_dest", "<missing>"), c.written);
    const std::string prom = ReadFileBytes(OnlyFile(metrics, ".prom"));
    EXPECT_NE(prom.find("{task=\"T \xE8\xA1\xA8\"}"), std::string::npos) << prom;
  }
}

// ソ (0x83 0x5C) and 表 (0x95 0x5C) end in the byte of "\\", ゾ (0x83 0x5D)
// and 転 (0x93 0x5D) in that of "]". In the database's stem, the prefix and
// the destination they leave Keep=1 removing exactly the older run, --list
// finding the newer run's files and --check naming it kept.
TEST(CodePage932, KeepListAndCheckTakeNamesWithTrailBytesWhole) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "runs as the CTest test program_test_cp932, with code page 932 active";
  }
  const std::string so = "\x83\x5C", hyo = "\x95\x5C", zo = "\x83\x5D", ten = "\x93\x5D";
  struct Case {
    std::string stem, prefix, folder;  // folder: "" for the destination itself
  };
  const Case cases[] = {
      {hyo, zo + "_", ""},
      {zo, so + "_", ten},
      {"sales", "", hyo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem + " " + c.prefix + " " + c.folder);
    Sandbox box;
    box.UseFaultsProgram();
    const std::string dest = c.folder.empty() ? box.out : box.out + c.folder + "\\";
    if (!c.folder.empty()) {
      ASSERT_TRUE(CreateDirectoryA(dest.c_str(), nullptr));
    }
    box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip +
               "\n[T]\nActive=1\nNameDB_full=localhost:C:\\Data\\" + c.stem +
               ".gdb\nNameDir_dest=" + dest + "\nUser=U\nPassword=P\nfn_prefx=" + c.prefix +
               "\nRestore=0\nZIP=0\nKeep=1\n");
    std::vector<std::string> bases;
    for (const char* moment : {"20260101120001", "20260101120002"}) {
      ScopedEnv clock("VL_CLOCK", moment);
      const RunResult run = box.Run({"T"});
      EXPECT_EQ(run.exit_code, 0) << run.output;
      std::string base;
      ReportLines(run.output, base);
      ASSERT_EQ(base, dest + c.prefix + c.stem + "_" + moment + "_arc") << run.output;
      bases.push_back(base);
    }
    EXPECT_FALSE(IsFile(bases[0]) || IsFile(bases[0] + ".log"));
    EXPECT_TRUE(IsFile(bases[1]) && IsFile(bases[1] + ".log"));
    const RunResult list = box.Run({"--list", "T"});
    EXPECT_EQ(list.exit_code, 0);
    const std::vector<std::string> lines = Lines(list.output);
    ASSERT_GE(lines.size(), 3u) << list.output;
    EXPECT_EQ(lines[0].rfind("good", 0), 0u) << list.output;
    EXPECT_EQ(lines[1].rfind("   " + bases[1] + "  ", 0), 0u) << list.output;
    EXPECT_EQ(list.output.find(bases[1] + ".log  "), list.output.rfind(bases[1] + ".log  "));
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(lines[i].find("gone"), std::string::npos) << list.output;
    }
    const RunResult check = box.Run({"--check", "T"});
    EXPECT_NE(check.output.find("Keep: keeps the run of 01.01.2026 12:00:02 (Keep)"),
              std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("12:00:01"), std::string::npos) << check.output;
  }
}

// The lines of a settings file that differ from start to start, or from
// one spelling of the program's path to another, masked.
std::string MaskStartLines(const std::string& ini) {
  return std::regex_replace(ini, std::regex("(EXEC_last|NameEXE)=[^\r\n]*"), "$1=*");
}

// Runs started together through the drive letter, the Z: path and the short
// name of one folder meet one settings lock: every section of a long
// settings file is kept, round after round.
TEST_F(ReadOnlyRoots, RunsThroughSpellingsOfOneFolderKeepTheSettingsFileWhole) {
  const std::string name = "Program Folder Of Long Name";
  const std::string folder = kDrive + "Backup\\" + name + "\\";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::vector<std::string> spellings = {folder,
                                        FromBuildPath(VL_RO_ROOT) + "\\Backup\\" + name + "\\"};
  char short_name[MAX_PATH];
  const DWORD length = GetShortPathNameA(folder.c_str(), short_name, MAX_PATH);
  if (length > 0 && length < MAX_PATH && folder != short_name) spellings.push_back(short_name);
  CopyExecutable(ProgramPath(), folder + "vorta_lemsk.exe");
  const std::string settings = folder + "vorta_lemsk.ini";

  const std::string gbak = folder + "gbak_missing.exe";
  const std::vector<std::string> tasks = {"Alpha", "Beta"};
  std::string ini = "[COMMON]\nfullName_gbak_exe=" + gbak + "\nfullName_wzzip_exe=" + gbak + "\n";
  for (const std::string& task : tasks) {
    ini += "[" + task + "]\nActive=0x1\nNameDB_full=db_" + task + "\nNameDir_dest=" + folder +
           "\nUser=U\nPassword=P\nfn_prefx=\nRestore=01\nZIP=+0\nDelTmpFile=00\n";
  }
  for (int i = 0; i < 300; ++i) ini += "[Other" + std::to_string(i) + "]\nActive=0\n";
  WriteFileBytes(settings, Crlf(ini));
  for (const std::string& task : tasks) {
    ASSERT_EQ(RunCaptured(folder + "vorta_lemsk.exe", {task}).exit_code, 0);
  }
  const std::string whole = MaskStartLines(ReadFileBytes(settings));
  ASSERT_NE(whole.find("[Other299]"), std::string::npos) << whole;

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(settings, Crlf(ini));
    std::vector<std::pair<std::string, std::string>> started;  // spelling, task
    for (const std::string& spelling : spellings) {
      for (const std::string& task : tasks) started.emplace_back(spelling, task);
    }
    std::vector<RunResult> runs(started.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < started.size(); ++i) {
      threads.emplace_back([&, i] {
        runs[i] = RunCaptured(started[i].first + "vorta_lemsk.exe", {started[i].second});
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Every spelling meets one task lock too: a start may find the task
    // running, or its section already in normal form, without findings.
    for (std::size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(runs[i].exit_code, 0) << started[i].first;
      const std::string error = "Error in : vorta_lemsk " + started[i].second;
      if (runs[i].output.find("another run is in progress") != std::string::npos) continue;
      const std::string plain = Console({"", error, "   gbak.exe - not found : " + gbak, ""});
      const std::string found =
          Console({"", error, "   gbak.exe - not found : " + gbak,
                   "   Warning: Active=0x1 is read as 1 and written back so",
                   "   Warning: Restore=01 is read as 1 and written back so",
                   "   Warning: ZIP=+0 is read as 0 and written back so",
                   "   Warning: DelTmpFile=00 is read as 0 and written back so", ""});
      EXPECT_TRUE(runs[i].output == plain || runs[i].output == found) << runs[i].output;
    }
    ASSERT_EQ(MaskStartLines(ReadFileBytes(settings)), whole);
  }
  RemoveFolder(folder);
}

// A destination written with forward slashes, which Windows takes for
// backslashes, keeps its value, and the run's files go there: on a drive
// and on a share.
TEST_F(ReadOnlyRoots, ForwardSlashDestinationsKeepTheirValue) {
  const auto slashed = [](std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  };
  ASSERT_TRUE(CreateDirectoryA((kDrive + "Backup\\dest\\").c_str(), nullptr));
  Sandbox box;
  const std::vector<std::string> destinations = {slashed(box.out),
                                                 slashed(kDrive + "Backup\\dest\\"),
                                                 slashed(kShareRw), slashed(kShareRo + "Backup\\")};
  for (const std::string& dest : destinations) {
    SCOPED_TRACE(dest);
    box.SetRunnableTask(0, 0, 0);
    WriteSettingText(box.ini, "T", "NameDir_dest", dest);
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, 0);
    std::string base;
    const std::vector<std::string> report = ReportLines(run.output, base);
    EXPECT_EQ(report, ExpectedReport({kFileB}, base));
    EXPECT_EQ(base.rfind(dest, 0), 0u) << base;
    EXPECT_TRUE(IsFile(base));
    EXPECT_TRUE(IsFile(base + ".log"));
    EXPECT_EQ(ReadSettingText(box.ini, "T", "NameDir_dest", "<missing>"), dest);
  }
  RemoveFolder(kDrive + "Backup\\dest\\");
}

// The name of the named mutex that was once the settings lock: every run of
// any account opened it, so another account could hold it, or take its name
// with an event, and stop every run.
std::string FormerLockName(const std::string& settings_path) {
  wchar_t wide[MAX_PATH];
  const int length = MultiByteToWideChar(CP_ACP, 0, settings_path.c_str(), -1, wide, MAX_PATH);
  wchar_t full[MAX_PATH];
  const DWORD full_length = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
  if (length <= 0 || full_length == 0 || full_length >= MAX_PATH) return std::string();
  CharUpperBuffW(full, full_length);
  uint64_t hash = 14695981039346656037ull;
  for (DWORD i = 0; i < full_length; ++i) {
    hash = (hash ^ static_cast<uint16_t>(full[i])) * 1099511628211ull;
  }
  std::string name = "Global\\vorta_lemsk-settings-";
  for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
}

TEST(SettingsLock, ObjectsOfTheFormerLockNameDoNotStopARun) {
  for (const bool event : {false, true}) {
    SCOPED_TRACE(event ? "an event of that name" : "a held mutex of that name");
    Sandbox box;
    const std::string name = FormerLockName(box.ini);
    ASSERT_FALSE(name.empty());
    const HANDLE object = event ? CreateEventA(nullptr, TRUE, FALSE, name.c_str())
                                : CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(object, nullptr);
    const DWORD start = GetTickCount();
    const RunResult run = box.Run({});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(ReadSettingText(box.ini, "Example_Task", "Active", "<missing>"), "1");
    CloseHandle(object);
  }
}

// A tool whose end the system cannot tell (under Wine a script named .exe
// starts as a Unix program without a process handle; Windows does not start
// it) makes its step end as unknown: nothing is deleted and the run goes on
// to its closing block, where it used to wait on the handle for ever.
TEST(ToolEnds, AToolWhoseEndCannotBeKnownReadsUnknown) {
  Sandbox box;
  box.SetRunnableTask(0, 0, 0);
  WriteFileBytes(box.gbak, "#!/bin/sh\nexit 0\n");
  const RunResult run = box.Run({"T"});
  EXPECT_EQ(run.exit_code, 0);
  std::string base;
  const std::vector<std::string> report = ReportLines(run.output, base);
  EXPECT_EQ(report, ExpectedReport({"      Error for save : unknown"}, base));
  EXPECT_TRUE(IsFile(base + ".log"));
}

// Opens `path` for reading as an editor or a scanner does, without sharing
// its deletion: the system refuses a rename over it while it is open.
HANDLE OpenAsReader(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Another process reads the settings file or the metrics file while a run
// replaces it: the replace waits for it (10 s) and then succeeds; a reader
// that keeps it past that makes the run say which file and why.
TEST(Readers, AReplaceWaitsForAReaderAndSaysWhyPastItsTime) {
  for (const bool settings : {true, false}) {
    SCOPED_TRACE(settings ? "the settings file" : "the metrics file");
    Sandbox box;
    const std::string metrics = box.dir.Join("metrics") + "\\";
    ASSERT_TRUE(CreateDirectoryA(metrics.c_str(), nullptr));
    WriteFileBytes(box.cfg, "[Run]\r\nMetricsDir=" + metrics + "\r\n");
    box.SetRunnableTask(0, 0, 0);
    ASSERT_EQ(box.Run({"T"}).exit_code, 0);
    const std::string file = settings ? box.ini : OnlyFile(metrics, ".prom");
    ASSERT_FALSE(file.empty());

    // Held for 3 s: the run waits and succeeds.
    HANDLE reader = OpenAsReader(file);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
      Sleep(3000);
      CloseHandle(reader);
    });
    const RunResult waited = box.Run({"T"});
    closer.join();
    EXPECT_EQ(waited.exit_code, 0) << waited.output;
    EXPECT_EQ(waited.output.find("not written"), std::string::npos) << waited.output;

    // Held past the wait (10 s; the seam shortens it to 1 s): the run fails
    // with the reason, and the file stays as it was.
    box.UseFaultsProgram();
    reader = OpenAsReader(file);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const std::string before = ReadFileBytes(file);
    RunResult held;
    {
      ScopedEnv fail("VL_FAIL", "wait:10");
      held = box.Run({"T"});
    }
    CloseHandle(reader);
    EXPECT_EQ(ReadFileBytes(file), before);
    if (settings) {
      EXPECT_EQ(held.exit_code, 1);
      EXPECT_EQ(held.output.rfind("Unhandled error (settings): Unable to write " + file + " - ", 0),
                0u)
          << held.output;
    } else {
      EXPECT_NE(held.output.find("   Metrics: " + file + " - not written"), std::string::npos)
          << held.output;
    }
    EXPECT_TRUE(OnlyFile(box.dir.path() + "\\", ".new").empty());
  }
}

// The holder program (tests/tools/holder-win32.cpp) on a file: a process
// that has it open as a scanner or a backup agent has, ended when it goes.
class Holder {
 public:
  // Starts the holder on `file` with the sharing `share` ("none", "read"):
  // held for `hold_min` to `hold_max` ms, again after `gap_min` to `gap_max`
  // ms until `total` ms have passed (0: once). Returns once it holds the
  // file; fails the test when it does not within 10 s. With `wait` false it
  // returns at once, and the holder takes the file once it is there.
  Holder(const std::string& file, const char* share, DWORD hold_min, DWORD hold_max,
         DWORD gap_min = 0, DWORD gap_max = 0, DWORD total = 0, bool wait = true) {
    static int count = 0;
    const std::string event_name =
        "vl_holder_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count);
    const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    std::string command = "\"" + FromBuildPath(VL_HOLDER) + "\" " + event_name + " \"" + file +
                          "\" " + share;
    for (const DWORD number : {hold_min, hold_max, gap_min, gap_max, total}) {
      command += " " + std::to_string(number);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process_) != FALSE;
    EXPECT_TRUE(started) << command;
    if (started && wait) {
      const HANDLE either[] = {ready, process_.hProcess};
      EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 10000), WAIT_OBJECT_0) << command;
    }
    CloseHandle(ready);
  }
  ~Holder() {
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Waits for the holder's end (20 s at most) and returns its exit code: the
  // number of holds.
  DWORD End() {
    DWORD code = 1000;
    if (WaitForSingleObject(process_.hProcess, 20000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_.hProcess, &code);
    }
    return code;
  }

 private:
  PROCESS_INFORMATION process_ = {};
};

// The settings file and the cfg held by another process without sharing:
// a hold that ends within the wait (10 s) is waited for and the run reads
// every value (the cfg's MetricsDir gets its file); one past it ends the
// start with the reason, and no file is written.
TEST(Holders, ASettingsFileOrCfgHeldIsWaitedForOrEndsTheStart) {
  Sandbox box;
  box.UseFaultsProgram();
  const std::string metrics = box.dir.Join("metrics") + "\\";
  ASSERT_TRUE(CreateDirectoryA(metrics.c_str(), nullptr));
  WriteFileBytes(box.cfg, "[Run]\r\nMetricsDir=" + metrics + "\r\nExitCodes=1\r\n");
  box.SetRunnableTask(0, 0, 0, "Keep=2\n");
  ASSERT_EQ(box.Run({"T"}).exit_code, 0);
  const std::string prom = OnlyFile(metrics, ".prom");
  ASSERT_FALSE(prom.empty());
  for (const std::string& file : {box.ini, box.cfg}) {
    SCOPED_TRACE(file);
    DeleteFileA(prom.c_str());
    const std::string settings = MaskStartLines(ReadFileBytes(box.ini));
    const std::string cfg = ReadFileBytes(box.cfg);
    {
      // Past the start of the program, within the wait.
      Holder holder(file, "none", 1500, 1500);
      const RunResult run = box.Run({"T"});
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(holder.End(), 1u);
    }
    EXPECT_EQ(MaskStartLines(ReadFileBytes(box.ini)), settings);
    EXPECT_EQ(ReadFileBytes(box.cfg), cfg);
    EXPECT_TRUE(IsFile(prom));

    // Past the wait (10 s, made 500 ms by the seam).
    DeleteFileA(prom.c_str());
    const std::string bytes = ReadFileBytes(box.ini);
    const std::vector<std::string> entries = Entries(box.dir.path() + "\\");
    RunResult held;
    {
      Holder holder(file, "none", 3000, 3000);
      ScopedEnv fail("VL_FAIL", "wait:20");
      held = box.Run({"T"});
    }
    EXPECT_EQ(held.exit_code, 1);
    EXPECT_EQ(held.output, Console({"Unhandled error (settings): Unable to read " + file + " - " +
                                    SystemErrorText(ERROR_SHARING_VIOLATION) + "."}));
    EXPECT_EQ(ReadFileBytes(box.ini), bytes);
    EXPECT_EQ(ReadFileBytes(box.cfg), cfg);
    EXPECT_FALSE(IsFile(prom));
    EXPECT_EQ(Entries(box.dir.path() + "\\"), entries);
  }
}

// The files a run shares with other processes, each held without sharing
// by the holder program: within the wait the run waits and succeeds; past
// it (the seam makes the record's 30 s 0.3 s and the others' 10 s 0.1 s)
// the run says what it could not do, and the file stays as it was.
TEST(Holders, EveryFileARunSharesIsWaitedForOrNamedWithTheReason) {
  const std::string sharing = SystemErrorText(ERROR_SHARING_VIOLATION);
  Sandbox box;
  box.UseFaultsProgram();
  const std::string metrics = box.dir.Join("metrics") + "\\";
  ASSERT_TRUE(CreateDirectoryA(metrics.c_str(), nullptr));
  WriteFileBytes(box.cfg, "[Run]\r\nMetricsDir=" + metrics + "\r\nArchiver=builtin\r\n");
  box.SetRunnableTask(0, 0, 1);
  ASSERT_EQ(box.Run({"T"}).exit_code, 0);
  const std::string record = box.dir.Join("vorta_lemsk.runs");
  std::string lock;
  for (const std::string& name : Entries(box.dir.path() + "\\")) {
    if (std::regex_match(name, std::regex("vorta_lemsk_t_[0-9a-f]{8}\\.lock"))) {
      lock = box.dir.Join(name);
    }
  }
  const std::string prom = OnlyFile(metrics, ".prom");
  ASSERT_FALSE(lock.empty());
  ASSERT_FALSE(prom.empty());
  int clock = 0;
  // Runs the task at a moment of its own, so that its names are known.
  const auto run_at = [&](const std::string& plan) {
    ScopedEnv moment("VL_CLOCK", "202601011200" + std::to_string(10 + clock++));
    ScopedEnv fail("VL_FAIL", plan);
    return box.Run({"T"});
  };
  const auto archive_of = [&](int at) {
    return box.out + "sales_202601011200" + std::to_string(10 + at) + "_arc.zip";
  };
  struct Row {
    const char* label;
    std::string file;  // "" for the archive of the run
    std::function<void(const RunResult&, const std::string& before)> past;
  };
  const Row rows[] = {
      {"record", record,
       [&](const RunResult& run, const std::string& before) {
         EXPECT_NE(run.output.find("      Error: write file " + record + " - busy"),
                   std::string::npos)
             << run.output;
         EXPECT_EQ(ReadFileBytes(record), before);
       }},
      {"metrics", prom,
       [&](const RunResult& run, const std::string& before) {
         // The last success comes from the record; the replace of the
         // file is what fails, with the system's reason.
         EXPECT_NE(run.output.find("   Metrics: " + prom + " - not written - "),
                   std::string::npos)
             << run.output;
         EXPECT_EQ(ReadFileBytes(prom), before);
       }},
      {"task lock", lock,
       [&](const RunResult& run, const std::string&) {
         EXPECT_NE(run.output.find("   Lock: " + lock + " - cannot be taken"), std::string::npos)
             << run.output;
         // No run is in progress to tell the monitor: this start does.
         EXPECT_TRUE(IsFile(prom));
       }},
      {"archive", "",
       [&](const RunResult& run, const std::string&) {
         EXPECT_NE(run.output.find(sharing), std::string::npos) << run.output;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A failed run reads the metrics file for the last success.
    box.SetMode(box.gbak, row.file == prom ? "b:fail" : "");
    for (const bool past : {false, true}) {
      SCOPED_TRACE(past ? "past the wait" : "within the wait");
      const std::string file = row.file.empty() ? archive_of(clock) : row.file;
      const std::string before = row.file.empty() ? "" : ReadFileBytes(file);
      if (row.file == lock) DeleteFileA(prom.c_str());
      RunResult run;
      DWORD holds = 0;
      {
        Holder holder(file, "none", past ? 4000 : 1200, past ? 4000 : 1200, 0, 0, 0,
                      !row.file.empty());
        run = run_at(past ? "wait:100" : "");
        holds = holder.End();
      }
      EXPECT_EQ(holds, 1u);
      if (past) {
        row.past(run, before);
        continue;
      }
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(run.output.find("not written"), std::string::npos) << run.output;
      if (row.file != prom) {
        EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
      } else {
        EXPECT_EQ(LastSuccessIn(ReadFileBytes(prom)), LastSuccessIn(before));
        EXPECT_NE(LastSuccessIn(before), 0);
      }
    }
  }
  // --list beside a record held past the wait says so.
  Holder holder(record, "none", 4000, 4000);
  ScopedEnv fail("VL_FAIL", "wait:100");
  const RunResult list = box.Run({"--list"});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(list.output, Console({"Error: read file " + record + " - busy"}));
}

// A start killed with its copy of the settings file in place leaves the
// copy; the next start that holds the settings lock removes it, since the
// lock file notes it. A file at that name that no note names stays.
TEST(SettingsCopy, AKilledStartsCopyGoesWithTheNextStart) {
  Sandbox box;
  box.UseFaultsProgram();
  {
    ScopedEnv moment("VL_CLOCK", "20260101120000");
    ASSERT_EQ(box.Run({}).exit_code, 0);
  }
  const std::string copy = box.dir.Join("vorta_lemsk.in~");
  const std::string settings = ReadFileBytes(box.ini);
  {
    // Another moment: "ABOUT" changes, so the start replaces the file.
    ScopedEnv moment("VL_CLOCK", "20260101120001");
    ScopedEnv fail("VL_FAIL", "rename:1:.ini");
    ScopedEnv kill("VL_FAIL_KILL", "1");
    EXPECT_EQ(box.Run({}).exit_code, 137);
  }
  EXPECT_TRUE(IsFile(copy));
  EXPECT_EQ(ReadFileBytes(box.ini), settings);
  EXPECT_EQ(box.Run({}).exit_code, 0);
  EXPECT_FALSE(IsFile(copy));
  WriteFileBytes(copy, "a user's\r\n");
  EXPECT_EQ(box.Run({}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(copy), "a user's\r\n");
}

// The bytes of `path`, read as soon as a holder lets it go (10 s at most).
std::string BytesBesideHolder(const std::string& path) {
  const DWORD start = GetTickCount();
  HANDLE file = INVALID_HANDLE_VALUE;
  while (file == INVALID_HANDLE_VALUE && GetTickCount() - start < 10000) {
    file = CreateFileA(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Sleep(1);
  }
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &count, nullptr) &&
         count > 0) {
    bytes.append(buffer, count);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return bytes;
}

// A scanner opens the settings file for 1 to 20 ms every 5 to 30 ms, and
// another the hold's copy of it whenever it is there, while the start's
// groups read it and write back what they read, 50 times in this process
// and 3 times as the program's own start: every value is read as it is and
// every write goes through, so the file stays byte for byte as it was and
// no copy is left.
TEST(Holders, ASettingsFileOpenedAgainAndAgainKeepsItsValues) {
  Sandbox box;
  box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip +
             "\n[T]\nActive=1\nNameDB_full=" + kSandboxDb + "\nNameDir_dest=" + box.out +
             "\nUser=U\nPassword=pw\nfn_prefx=\nRestore=0\nZIP=1\nDelTmpFile=0\n");
  ASSERT_EQ(box.Run({"T"}).exit_code, 0);
  const std::string before = ReadFileBytes(box.ini);
  const std::string masked = MaskStartLines(before);
  const std::vector<std::string> entries = Entries(box.dir.path() + "\\");
  Holder holder(box.ini, "none", 1, 20, 5, 30, 600000);
  // And a scanner that looks at every new file: the hold's copy of the
  // settings file, whenever it is there.
  Holder copy_holder(box.dir.Join("vorta_lemsk.in~"), "none", 1, 20, 0, 2, 600000, false);
  for (int round = 0; round < 50; ++round) {
    ReadAndWriteBackToolPaths(box.ini);
    std::string too_long;
    ReadAndWriteBackTaskSettings(box.ini, "T", too_long);
    ASSERT_EQ(BytesBesideHolder(box.ini), before) << "round " << round;
  }
  for (int round = 0; round < 3; ++round) {
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(MaskStartLines(BytesBesideHolder(box.ini)), masked) << "run " << round;
  }
  EXPECT_EQ(Entries(box.dir.path() + "\\"), entries);
}

// A copy that a killed run left read-only beside the settings file is
// passed over: the run writes a copy of its own, and the settings file
// never takes the leftover's attributes.
TEST(SettingsCopy, AReadOnlyLeftoverIsPassedOver) {
  Sandbox box;
  ASSERT_EQ(box.Run({}).exit_code, 0);
  const std::string leftover = box.dir.Join("vorta_lemsk.in~");
  WriteFileBytes(leftover, "[left]\r\nby=a killed run\r\n");
  MakeReadOnly(leftover);
  box.SetRunnableTask(0, 0, 0);
  const RunResult run = box.Run({"T"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadSettingText(box.ini, "T", "DelTmpFile", "<missing>"), "0");
  EXPECT_EQ(GetFileAttributesA(box.ini.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ReadFileBytes(leftover), "[left]\r\nby=a killed run\r\n");
  EXPECT_NE(GetFileAttributesA(leftover.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A destination past MAX_PATH is reached by the system's long form: its
// gate passes and the run's log is written there.
TEST(LongPaths, ADestinationOf311CharactersIsUsed) {
  Sandbox box;
  std::string dest = box.out;
  while (dest.size() < 300) dest += "folder of a long name\\";
  dest.resize(310, 'x');
  dest += "\\";
  ASSERT_EQ(dest.size(), 311u);
  std::wstring wide = L"\\\\?\\";
  for (const char ch : dest) wide += static_cast<wchar_t>(ch);
  for (std::wstring::size_type at = 7; at != std::wstring::npos; at = wide.find(L'\\', at + 1)) {
    CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
  }
  ASSERT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  box.SetRunnableTask(0, 0, 0);
  std::string ini = ReadFileBytes(box.ini);
  ini.replace(ini.find("NameDir_dest=") + 13, box.out.size(), dest);
  WriteFileBytes(box.ini, ini);
  const RunResult run = box.Run({"T"});
  EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
  std::string base;
  ReportLines(run.output, base);
  ASSERT_EQ(base.rfind(dest, 0), 0u) << run.output;
  std::wstring log = L"\\\\?\\";
  for (const char ch : base + ".log") log += static_cast<wchar_t>(ch);
  EXPECT_NE(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Characters of the double-byte code pages whose second byte is that of
// "]": a task name that holds one names its section whole and runs its
// task. Runs as the CTest tests program_test_cp932, _cp936 and _cp950.
TEST(DoubleByteCodePage, TaskNamesWithABracketAsSecondByteRun) {
  struct Names {
    UINT code_page;
    std::vector<std::string> names;
  };
  // ゾ 転 評 余 ‐ (932); 沒 (936); 設 也 (950).
  const Names tables[] = {
      {932, {"\x83\x5D", "\x93\x5D", "\x95\x5D", "\x97\x5D", "T \x81\x5D x"}},
      {936, {"\x9B\x5D", "T \x9B\x5D x"}},
      {950, {"\xB3\x5D", "\xA4\x5D", "T \xA4\x5D x"}},
  };
  const Names* active = nullptr;
  for (const Names& table : tables) {
    if (table.code_page == GetACP()) active = &table;
  }
  if (active == nullptr) {
    GTEST_SKIP() << "runs as the CTest tests program_test_cp932, _cp936 and _cp950";
  }
  for (const std::string& task : active->names) {
    SCOPED_TRACE(task);
    Sandbox box;
    box.SetIni("[COMMON]\nfullName_gbak_exe=" + box.gbak + "\nfullName_wzzip_exe=" + box.zip +
               "\n[" + task + "]\nActive=1\nNameDB_full=" + kSandboxDb +
               "\nNameDir_dest=" + box.out + "\nUser=U\nPassword=P\nRestore=0\nZIP=0\n");
    const RunResult run = box.Run({task});
    EXPECT_EQ(run.exit_code, 0);
    std::string base;
    ReportLines(run.output, base);
    EXPECT_TRUE(IsFile(base)) << run.output;
    // The section was found again: its keys were written back in it, and
    // no stray section was added.
    EXPECT_EQ(ReadSettingText(box.ini, task, "DelTmpFile", "<missing>"), "0");
    const std::string ini = ReadFileBytes(box.ini);
    EXPECT_EQ(ini.find("[" + task + "]"), ini.rfind("[" + task + "]")) << ini;
  }
}

}  // namespace
