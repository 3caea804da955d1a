// The faults that need POSIX: Ctrl+Z and `fg` at the password prompt on a
// terminal; destinations that another account controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "settings.h"
#include "test_support.h"

namespace {

bool Echoes(int terminal) {
  termios mode{};
  tcgetattr(terminal, &mode);
  return (mode.c_lflag & ECHO) != 0;
}

// Waits at most five seconds for the terminal's echo to be `on`.
void AwaitEcho(int terminal, bool on) {
  for (int i = 0; i < 500 && Echoes(terminal) != on; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// 5. The shell turns echo back on while the program is stopped; continued,
// the prompt used to read the password with echo.
TEST(FaultTable, StopAndContinueAtThePasswordPromptKeepsItHidden) {
  Sandbox box;
  box.SetTask("Active=1\nNameDB_full=db\nNameDir_dest=" + box.out + "\nUser=U\nRestore=0\n");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const std::string output = box.dir.Join("output.txt");
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(slave, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(box.exe.c_str(), box.exe.c_str(), "T", static_cast<char*>(nullptr));
    _exit(127);
  }
  AwaitEcho(slave, false);
  kill(program, SIGSTOP);
  int status = 0;
  waitpid(program, &status, WUNTRACED);
  termios shell_mode{};
  tcgetattr(slave, &shell_mode);
  shell_mode.c_lflag |= ECHO;
  tcsetattr(slave, TCSANOW, &shell_mode);
  kill(program, SIGCONT);
  AwaitEcho(slave, false);
  EXPECT_FALSE(Echoes(slave));
  const char typed[] = "s3cret\n";
  (void)!write(master, typed, sizeof typed - 1);

  // Ended after its time like any program a test starts.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  while (waitpid(program, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(program, SIGKILL);
      waitpid(program, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string shown;
  pollfd ready{master, POLLIN, 0};
  char buffer[256];
  while (poll(&ready, 1, 100) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(slave);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(output);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  ASSERT_EQ(box.Calls(box.gbak).size(), 1u) << ReadFileBytes(output);
  EXPECT_EQ(box.Environments(box.gbak), std::vector<std::string>{"ISC_PASSWORD=s3cret"});
}

// An account that is neither root nor the tests' own.
const uid_t kOther = 65534;

void Folder(const std::string& path, mode_t mode, uid_t owner = 0) {
  mkdir(path.c_str(), 0700);
  chmod(path.c_str(), mode);
  (void)!chown(path.c_str(), owner, owner);
}

void Link(const std::string& path, const std::string& target, uid_t owner = 0) {
  (void)!symlink(target.c_str(), path.c_str());
  (void)!lchown(path.c_str(), owner, owner);
}

// An access ACL on `path` that grants the account kOther rwx, with the
// mask `mask` (the most any named entry gets).
void GrantOther(const std::string& path, uint16_t mask) {
  const uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOtherTag = 0x20;
  const uint32_t kNoId = 0xFFFFFFFF;
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const Entry entries[] = {{kUserObj, 7, kNoId},
                           {kUser, 7, kOther},
                           {kGroupObj, 5, kNoId},
                           {kMask, mask, kNoId},
                           {kOtherTag, 5, kNoId}};
  std::string value(4, '\0');
  value[0] = 2;  // the format's version
  for (const Entry& entry : entries) value.append(reinterpret_cast<const char*>(&entry), 8);
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0), 0);
}

// Every path under `root`, one a line, links not followed.
std::string Tree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  return text;
}

// 12. The destination gate accepted every folder but one whose mode let
// everybody write it without the sticky bit: a folder of another account,
// one its group or everybody may write (sticky or not), one reached
// through another account's link or below a folder that another account
// may change. Another account could put a link where gbak and the
// archiver, running as root, were about to write, or swap the folder.
// Each is refused before any file of the run exists; the folder at fault
// is named.
TEST(FaultTable, TheDestinationGateRefusesWhatAnotherAccountControls) {
  struct Case {
    const char* name;
    // Makes the folders under `root` (with its separator); returns the
    // destination and sets `fault` to the refused folder and `what` to its
    // fault, or leaves `fault` empty when the run goes on, its files in
    // `target`.
    std::function<std::string(const std::string& root, std::string& fault, std::string& what,
                              std::string& target)>
        make;
  };
  const std::string owned = "owned by another account";
  const std::string writable = "writable by others";
  const Case cases[] = {
      {"the destination another account's (0755)",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "d", 0755, kOther);
         fault = root + "d/";
         what = owned;
         return root + "d/";
       }},
      {"a folder above another account's",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "p", 0755, kOther);
         Folder(root + "p/d", 0755);
         fault = root + "p/";
         what = owned;
         return root + "p/d/";
       }},
      {"a folder above writable by everybody (0777)",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "p", 0777);
         Folder(root + "p/d", 0755);
         fault = root + "p/";
         what = writable;
         return root + "p/d/";
       }},
      {"a folder above writable by its group (0775)",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "p", 0775);
         Folder(root + "p/d", 0755);
         fault = root + "p/";
         what = writable;
         return root + "p/d/";
       }},
      {"a folder above writable by everybody with the sticky bit (1777): runs",
       [&](const std::string& root, std::string&, std::string&, std::string& target) {
         Folder(root + "p", 01777);
         Folder(root + "p/d", 0755);
         target = root + "p/d/";
         return root + "p/d/";
       }},
      {"the destination with an ACL that lets another account write",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "d", 0755);
         GrantOther(root + "d", 7);
         fault = root + "d/";
         what = writable;
         return root + "d/";
       }},
      {"an ACL whose mask withholds the write: runs",
       [&](const std::string& root, std::string&, std::string&, std::string& target) {
         Folder(root + "d", 0755);
         GrantOther(root + "d", 5);
         target = root + "d/";
         return root + "d/";
       }},
      {"reached through another account's link",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "d", 0755);
         Link(root + "l", root + "d", kOther);
         fault = root + "l/";
         what = owned;
         return root + "l/";
       }},
      {"our link to another account's folder",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "o", 0755, kOther);
         Link(root + "l", root + "o");
         fault = root + "o/";
         what = owned;
         return root + "l/";
       }},
      {"our relative link into a folder that everybody may write",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Folder(root + "p", 0777);
         Folder(root + "p/d", 0755);
         Link(root + "l", "p/d");
         fault = root + "p/";
         what = writable;
         return root + "l/";
       }},
      {"our link to a folder of ours: runs, the files in the folder",
       [&](const std::string& root, std::string&, std::string&, std::string& target) {
         Folder(root + "p", 0755);
         Folder(root + "p/d", 0755);
         Link(root + "l", "p/../p/d");
         target = root + "p/d/";
         return root + "l/";
       }},
      {"a file in the folder's place",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         WriteFileBytes(root + "f", "");
         fault = root + "f/";
         what = "not found";
         return root + "f/";
       }},
      {"links in a loop",
       [&](const std::string& root, std::string& fault, std::string& what, std::string&) {
         Link(root + "a", root + "b");
         Link(root + "b", root + "a");
         fault = root + "a/";
         what = "not found";
         return root + "a/";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetRunnableTask(1, 0, 1);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    std::string fault, what, target;
    const std::string dest = c.make(box.dir.path() + "/", fault, what, target);
    WriteSettingText(box.ini, "T", "NameDir_dest", dest);
    const std::string before = Tree(box.dir.path());
    const RunResult run = box.Run({"T"});
    if (fault.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      std::string base;
      const std::vector<std::string> report = ReportLines(run.output, base);
      EXPECT_EQ(report, ExpectedReport(kRestoreAndZipSteps, base));
      EXPECT_EQ(base.rfind(dest, 0), 0u) << base;
      const std::string name = base.substr(dest.size());
      for (const char* suffix : {"", ".gdb", ".log", ".zip"}) {
        EXPECT_TRUE(PathExists(target + name + suffix)) << suffix;
      }
      continue;
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output,
              Console({"", "Error in : vorta_lemsk T", "   Folder: " + fault + " - " + what, ""}));
    EXPECT_FALSE(PathExists(box.gbak + ".calls"));
    EXPECT_EQ(Tree(box.dir.path()), before);
  }
}

// 13. A folder where no file can be made (here: immutable): the run went
// on without a log, and its report blamed gbak. A run that cannot make
// its log does not start.
TEST(FaultTable, ARunThatCannotMakeItsLogDoesNotStart) {
  Sandbox box;
  box.SetRunnableTask(1, 0, 1);
  WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
  const std::string out = box.out.substr(0, box.out.size() - 1);
  ASSERT_EQ(RunToFile("/usr/bin/chattr", {"+i", out}, "", box.dir.Join("chattr.txt")), 0);
  const RunResult run = box.Run({"T"});
  RunToFile("/usr/bin/chattr", {"-i", out}, "", box.dir.Join("chattr.txt"));
  EXPECT_EQ(run.exit_code, 2);
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 4u) << run.output;
  EXPECT_EQ(lines[1], "Error in : vorta_lemsk T");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("   Log: " + box.out + "sales_[0-9]{14}_arc.log - cannot be created")))
      << lines[2];
  EXPECT_FALSE(PathExists(box.gbak + ".calls"));
  EXPECT_TRUE(std::filesystem::is_empty(box.out));
}

}  // namespace
