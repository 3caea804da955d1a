// Windows cases of the __Files tests: the drive probe on real drive letters
// and the refusal of a read-only settings file. Under Wine the letter
// VL_FILES_DRIVE is mapped to an empty build folder by the CTest fixture
// files_drive (tests/files/map_drive.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_fault_plan.h"
#include "file_util.h"
#include "files_test_platform.h"
#include "profile.h"
#include "profile_access.h"
#include "settings.h"
#include "test_support.h"

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

const int64_t kTimeUnitsPerSecond = 10000000;

int64_t ModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
         data.ftLastWriteTime.dwLowDateTime;
}

bool SetModifiedTime(const std::string& path, int64_t time) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != FALSE;
  CloseHandle(file);
  return ok;
}

namespace {

// `path` with the prefix that lets the wide functions go past MAX_PATH.
std::wstring LongPath(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

// The entries of `folder` (ending in a backslash, of any length), "." and
// ".." left out. The tests name files in ASCII only.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(LongPath(folder + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      names.emplace_back(name.begin(), name.end());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Starts `command_line`; returns the process handle, or nullptr when it
// could not be started.
// Under Wine a start right after a terminated one now and then fails
// while the system still tears the former down: a few tries, the last
// error kept in `error` when none succeeds.
HANDLE StartProcess(std::string command_line, DWORD* error = nullptr) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      CloseHandle(process.hThread);
      return process.hProcess;
    }
    if (error != nullptr) *error = GetLastError();
    Sleep(100);
  }
  return nullptr;
}

// Waits up to `timeout_ms` for `process` to end and closes its handle.
// Returns its exit code, or -1 when it had to be ended.
int FinishProcess(HANDLE process, DWORD timeout_ms) {
  int code = -1;
  if (WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    GetExitCodeProcess(process, &exit_code);
    code = static_cast<int>(exit_code);
  } else {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
  return code;
}

class MappedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const DWORD attributes = GetFileAttributesA(root_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      GTEST_SKIP() << "drive " << root_ << " is not mapped; ctest maps it with the fixture"
                   << " files_drive";
    }
    ASSERT_TRUE(Entries(root_).empty()) << root_ << " should start empty";
  }
  void TearDown() override {
    for (const std::string& name : Entries(root_)) {
      const std::string path = root_ + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
    }
  }

  const std::string root_ = std::string(VL_FILES_DRIVE) + ":\\";
};

TEST_F(MappedDrive, ProbePassesAndLeavesNothing) {
  EXPECT_TRUE(CanWriteToDrive(root_ + "Data\\vorta_lemsk.ini"));
  EXPECT_TRUE(Entries(root_).empty());
  // Trimmed first: the probe names the drive, not a blank.
  EXPECT_TRUE(CanWriteToDrive("  " + root_ + "Data\\vorta_lemsk.ini"));
  EXPECT_TRUE(Entries(root_).empty());
}

TEST_F(MappedDrive, PresentProbeFileIsLeftAlone) {
  WriteFileBytes(root_ + "~!789.~~~", "keep");
  EXPECT_TRUE(CanWriteToDrive(root_ + "x.ini"));
  // Had the probe used the present name, its delete would have removed it.
  EXPECT_EQ(ReadFileBytes(root_ + "~!789.~~~"), "keep");
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"~!789.~~~"});
}

TEST_F(MappedDrive, ProbeNameTakenByAFolderFails) {
  // A folder counts as a free name, so the probe tries to create a file of
  // exactly that name and fails: the probe is the first free name, not -2.
  WriteFileBytes(root_ + "~!789.~~~", "keep");
  ASSERT_TRUE(CreateDirectoryA((root_ + "~!789-1.~~~").c_str(), nullptr));
  EXPECT_FALSE(CanWriteToDrive(root_ + "x.ini"));
  EXPECT_EQ(ReadFileBytes(root_ + "~!789.~~~"), "keep");
}

TEST_F(MappedDrive, ConcurrentProbesNeitherFailNorDeleteOthersFiles) {
  // A probe file of another process that is there throughout.
  WriteFileBytes(root_ + "~!789.~~~", "keep");
  const std::string path = root_ + "Data\\vorta_lemsk.ini";
  TempDir results;
  const std::string prober = FromBuildPath(VL_FILES_PROBER);
  std::vector<HANDLE> probers;
  for (int i = 0; i < 2; ++i) {
    const std::string line = "\"" + prober + "\" \"" + path + "\" 3 \"" +
                             results.Join(std::to_string(i) + ".txt") + "\"";
    const HANDLE process = StartProcess(line);
    EXPECT_NE(process, nullptr) << line;
    if (process != nullptr) probers.push_back(process);
  }
  // This process probes as well until both probers have ended, so that
  // there are always at least two probes at once.
  long failed = 0;
  const DWORD start = GetTickCount();
  while (!probers.empty() &&
         WaitForMultipleObjects(static_cast<DWORD>(probers.size()), probers.data(), TRUE, 0) ==
             WAIT_TIMEOUT &&
         GetTickCount() - start < 30000) {
    if (!CanWriteToDrive(path)) ++failed;
  }
  EXPECT_EQ(failed, 0);
  for (HANDLE process : probers) EXPECT_EQ(FinishProcess(process, 5000), 0);
  for (int i = 0; i < 2; ++i) {
    long probes = 0;
    long prober_failed = -1;
    const std::string counts = ReadFileBytes(results.Join(std::to_string(i) + ".txt"));
    EXPECT_EQ(std::sscanf(counts.c_str(), "%ld %ld", &probes, &prober_failed), 2) << counts;
    EXPECT_GT(probes, 0) << "prober " << i;
    EXPECT_EQ(prober_failed, 0) << "prober " << i;
  }
  EXPECT_EQ(ReadFileBytes(root_ + "~!789.~~~"), "keep");
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"~!789.~~~"});
}

TEST(DriveWin32, UnmappedLetterAndNetworkPathFail) {
  const DWORD drives = GetLogicalDrives();
  char free_letter = 0;
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0 && letter != VL_FILES_DRIVE[0]) {
      free_letter = letter;
      break;
    }
  }
  ASSERT_NE(free_letter, 0) << "every drive letter is in use";
  const std::string path = std::string(1, free_letter) + ":\\Data\\vorta_lemsk.ini";
  EXPECT_FALSE(CanWriteToDrive(path));
  EXPECT_FALSE(CanWriteToDrive("\\\\server\\share\\vorta_lemsk.ini"));
  // Writes whose probe fails are skipped without an error.
  EXPECT_NO_THROW(WriteSettingText(path, "s", "k", "v"));
  EXPECT_NO_THROW(WriteSettingInt("\\\\server\\share\\vorta_lemsk.ini", "s", "k", 1));
}

// A settings file that its owner made read-only is refused, on Windows and
// under Wine alike (where root, as in CI, could open it for writing all the
// same), and stays as it was.
TEST(ProfileWin32, ReadOnlyFileIsRefused) {
  TempDir dir;
  const std::string file = dir.Join("vorta_lemsk.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(ProfileWrite(file, "s", "k", "2"));
  ExpectWritesRefused(file);
  EXPECT_EQ(ReadSettingText(file, "s", "k", "d"), "1");
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ProfileWin32, PathLongerThanTheServiceTakesIsRefused) {
  TempDir dir;
  const std::string name = "vorta_lemsk.ini";
  for (const std::string::size_type length : {MAX_PATH - 1, MAX_PATH}) {
    SCOPED_TRACE(length);
    // One folder in between brings the settings path to `length` characters.
    const std::string folder =
        dir.Join(std::string(length - dir.path().size() - name.size() - 2, 'f') + "\\");
    ASSERT_TRUE(CreateDirectoryW(LongPath(folder).c_str(), nullptr));
    const std::string file = folder + name;
    ASSERT_EQ(file.size(), length);
    if (length < MAX_PATH) {
      WriteSettingText(file, "s", "k", "v");
      EXPECT_EQ(ReadSettingText(file, "s", "k", "d"), "v");
      // The lock file beside it is longer than MAX_PATH.
      std::vector<std::string> entries = Entries(folder);
      std::sort(entries.begin(), entries.end());
      EXPECT_EQ(entries, (std::vector<std::string>{name, name + ".lock"}));
    } else {
      ExpectWritesRefused(file);
      EXPECT_EQ(ReadSettingText(file, "s", "k", " d "), "d");
      EXPECT_EQ(ReadSettingInt(file, "s", "k", 7), 7);
      EXPECT_TRUE(Entries(folder).empty());
    }
    std::error_code ignored;
    std::filesystem::remove_all(LongPath(folder), ignored);
  }
}

// The settings lock of `file`, taken by a thread of its own and held until
// Release, as another run would hold it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file)
      : thread_([this, file] {
          ProfileHold hold;
          held_.set_value(HoldProfile(file, ProfileAccess::kWrite, hold));
          release_.get_future().wait();
        }) {}
  ~LockHolder() {
    Release();
    thread_.join();
  }
  // Returns true once the thread holds the lock.
  bool Held() { return held_.get_future().get(); }
  void Release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<bool> held_;
  std::promise<void> release_;
  bool released_ = false;
  std::thread thread_;
};

// The drive letter and the Z: path of its folder are two spellings of one
// settings file, and so is the folder's short name: they meet one lock.
TEST_F(MappedDrive, EverySpellingOfTheFolderMeetsOneLock) {
  const std::string long_name = "Program Folder Of Long Name";
  ASSERT_TRUE(CreateDirectoryA((root_ + long_name).c_str(), nullptr));
  std::vector<std::string> folders = {
      root_ + long_name + "\\",
      FromBuildPath(VL_FILES_DRIVE_DIR) + "\\" + long_name + "\\"};
  char short_name[MAX_PATH];
  const DWORD length = GetShortPathNameA(folders[0].c_str(), short_name, MAX_PATH);
  if (length > 0 && length < MAX_PATH && folders[0] != short_name) {
    folders.push_back(short_name);
  }
  for (const std::string& held : folders) {
    LockHolder holder(held + "vorta_lemsk.ini");
    ASSERT_TRUE(holder.Held()) << held;
    for (const std::string& other : folders) {
      ProfileHold hold;
      EXPECT_FALSE(HoldProfile(other + "vorta_lemsk.ini", ProfileAccess::kWrite, hold, 100))
          << held << " held, " << other << " taken";
    }
  }
  DeleteFileA((folders[0] + "vorta_lemsk.ini.lock").c_str());
  RemoveDirectoryA(folders[0].c_str());
}

// One lock for a file's every spelling of its full path, whatever the case;
// another file's lock is another.
TEST(ProfileLock, OneLockPerFileWhateverItsSpelling) {
  TempDir dir;
  const std::string file = dir.Join("vorta_lemsk.ini");
  std::string other_spelling = dir.path() + "\\.\\VORTA_LEMSK.INI";
  for (char& ch : other_spelling)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  LockHolder holder(file);
  ASSERT_TRUE(holder.Held());
  ProfileHold hold;
  EXPECT_FALSE(HoldProfile(other_spelling, ProfileAccess::kWrite, hold, 200));
  EXPECT_TRUE(HoldProfile(dir.Join("other.ini"), ProfileAccess::kWrite, hold, 200));
  hold = ProfileHold();
  holder.Release();
  EXPECT_TRUE(HoldProfile(other_spelling, ProfileAccess::kWrite, hold, 5000));
}

// Writers killed at random moments of a write, over and over: the settings
// file is the old one or the new one, whole, every time, and the lock goes
// with its holder. The system's own functions rewrite a file in place, so
// a write made through them straight into it would leave it cut short.
TEST(ProfileLock, KilledWritersLeaveTheOldOrTheNewFileWhole) {
  TempDir dir;
  const std::string file = dir.Join("vorta_lemsk.ini");
  const int kSections = 20000;
  std::string text;
  for (int i = 0; i < kSections; ++i) {
    text += "[Task" + std::to_string(i) + "]\r\nActive=0\r\nNameDB_full=db" + std::to_string(i) +
            "\r\n";
  }
  WriteFileBytes(file, text);
  const std::string writer = FromBuildPath(VL_FILES_WRITER);
  // One writer run to its end gives the time over which the kills spread.
  const DWORD start = GetTickCount();
  ASSERT_EQ(FinishProcess(StartProcess("\"" + writer + "\" \"" + file + "\" Task10000 Active 0"),
                          30000),
            0);
  const DWORD whole_run = GetTickCount() - start;
  std::string value = "0";
  int killed = 0;
  const int kRounds = 40;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string next = std::to_string(round);
    DWORD error = 0;
    const HANDLE process =
        StartProcess("\"" + writer + "\" \"" + file + "\" Task10000 Active " + next, &error);
    ASSERT_NE(process, nullptr) << "error " << error;
    // From the writer's start into its write and on to its end, round by round.
    Sleep(whole_run * static_cast<DWORD>(round) / kRounds);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ++killed;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    const std::string now = ReadFileBytes(file);
    int sections = 0;
    for (std::string::size_type at = now.find("\n["); at != std::string::npos;
         at = now.find("\n[", at + 1)) {
      ++sections;
    }
    EXPECT_EQ(sections + 1, kSections);
    const std::string last = "NameDB_full=db19999\r\n";
    EXPECT_TRUE(now.size() >= last.size() && now.substr(now.size() - last.size()) == last);
    const std::string read = ReadSettingText(file, "Task10000", "Active", "<missing>");
    EXPECT_TRUE(read == value || read == next) << read;
    value = read;
    // The killed writer's lock went with it.
    ProfileHold hold;
    EXPECT_TRUE(HoldProfile(file, ProfileAccess::kWrite, hold, 5000));
  }
  EXPECT_GT(killed, 0) << "no writer was killed while it ran (a whole run took " << whole_run
                        << " ms)";
}

// A write that cannot have the lock waits its time, then is refused as a
// write the system refuses: the program ends with exit code 1, and the
// file is as it was. The wait seam makes the bound a hundredth.
TEST(ProfileLock, AWriteThatCannotHaveTheLockIsRefused) {
  TempDir dir;
  const std::string file = dir.Join("vorta_lemsk.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  LockHolder holder(file);
  ASSERT_TRUE(holder.Held());
  SetFileFaults("wait:100");
  const auto start = std::chrono::steady_clock::now();
  try {
    WriteSettingText(file, "s", "k", "2");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + file);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  SetFileFaults("");
  // The system's tick counts in steps of up to 16 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(kProfileLockWaitMs / 100 - 20));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
}

}  // namespace
