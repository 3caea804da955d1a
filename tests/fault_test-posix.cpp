// The faults that need POSIX: Ctrl+Z and `fg` at the password prompt, the
// table of stops and failing consoles, with a tool that is a shell wrapper
// whose own child sleeps, and destinations that another account controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_record.h"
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

// What the program's standard output is in a row of the stop table.
enum class Output {
  kFile,
  kPty,              // a pseudo-terminal, read as it comes
  kPipe,             // a pipe, read as it comes
  kFifo,             // a FIFO that is never read
  kSlowNonBlocking,  // a pipe set non-blocking, read slowly
};

// What the test does once the tools are running.
enum class Act {
  kNothing,
  kTerm,          // SIGTERM to the program
  kInterrupt,     // SIGINT to the program's process group, as a terminal's Ctrl+C
  kKill,          // SIGKILL to the program
  kCloseConsole,  // the reader closes its end: EIO on a terminal, EPIPE on a pipe
};

// A row of the stop table; a row sets by name what differs from a task
// with the restore check and the archive whose output is a file, and
// nothing done to it.
struct StopCase {
  const char* name = "";
  int restore = 1, del = 0, zip = 1;
  std::string gbak_mode, zip_mode;  // gbak is a shell wrapper around the stand-in
  Output output = Output::kFile;
  std::vector<std::string> await;  // the tools ("gbak", "zip") to await before acting
  Act act = Act::kNothing;
  int exit_code = 0;
  bool log_checked = true;
  std::vector<std::string> steps;  // in the log between the opening and the closing block
  std::vector<std::string> after;  // on the console after the closing block (Output::kFile)
  std::vector<std::string> left;   // which of {B} and {R} remain
};

// Reads a descriptor in a thread of its own until its end or until told to
// close it, with a pause after each read when slow.
class Reader {
 public:
  Reader(int fd, int pause_ms) : fd_(fd), pause_ms_(pause_ms), thread_([this] { Loop(); }) {}
  ~Reader() { Close(); }
  void Close() {
    close_now_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    char buffer[4096];
    while (!close_now_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      if (read(fd_, buffer, sizeof buffer) <= 0) break;
      if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    }
    close(fd_);
  }
  int fd_;
  int pause_ms_;
  std::atomic<bool> close_now_{false};
  std::thread thread_;
};

// The pids noted in `path`, one a line.
std::vector<long> NotedPids(const std::string& path) {
  std::vector<long> pids;
  std::ifstream in(path);
  for (long pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// A file of /proc as far as it reads: a process that ends while its
// files are read answers ESRCH, which ends the text.
std::string ProcText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// True while `pid` runs; a zombie has ended.
bool Running(long pid) {
  const std::string text = ProcText("/proc/" + std::to_string(pid) + "/stat");
  if (text.empty()) return false;
  const std::string::size_type name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

// Every pid that the tools noted in the sandbox.
std::vector<long> ToolPids(const Sandbox& box) {
  std::vector<long> pids;
  for (const auto& entry : std::filesystem::directory_iterator(box.dir.path())) {
    if (entry.path().extension() != ".pids") continue;
    for (const long pid : NotedPids(entry.path().string())) pids.push_back(pid);
  }
  return pids;
}

// The pids of the tools still running once they have had five seconds to end.
std::vector<long> ToolPidsLeft(const Sandbox& box) {
  std::vector<long> left;
  for (int i = 0; i < 500; ++i) {
    left.clear();
    for (const long pid : ToolPids(box)) {
      if (Running(pid)) left.push_back(pid);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return left;
}

// Starts the program on task "T" in a process group of its own, with no
// input and `output` as its standard output and error.
pid_t StartProgram(const Sandbox& box, int output, bool non_blocking) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    if (non_blocking) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    close_range(3, ~0U, 0);
    execl(box.exe.c_str(), box.exe.c_str(), "T", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// Waits for the program at most kRunTimeLimit; its exit code, 128 + the
// signal's number, or kTimedOut.
int AwaitProgram(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits at most 20 seconds for `predicate`.
template <typename Predicate>
void AwaitThat(Predicate predicate) {
  for (int i = 0; i < 2000 && !predicate(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A stop, whatever the console does, and a console that fails, whatever
// buffers it: the log says whether and why the run stopped and what did not
// run, it ends in the closing block, nothing of any tool's process group
// is left running, and only this run's partial file is removed.
TEST(FaultTable, StopsAndFailingConsolesEndAsTheyShould) {
  const std::string& file_b = kFileB;
  const std::string& restore = kRestoreLine;
  const std::vector<std::string>& all = kRestoreAndZipSteps;
  const std::string stopped_save = "   Stopped: signal 15 - not run: restore, ZIP";
  using C = StopCase;
  const std::vector<StopCase> cases = {
      Row<C>("a stop during the save", [&](C& c) {
        c.gbak_mode = "b:group+sleep30000";
        c.await = {"gbak"};
        c.act = Act::kTerm;
        c.exit_code = 128 + 15;
        c.steps = {"      Error for save : exit code 143", "   Delete: {B}", stopped_save};
      }),
      Row<C>("Ctrl+C during the save reaches the tool through the program", [&](C& c) {
        c.gbak_mode = "b:group+sleep30000";
        c.await = {"gbak"};
        c.act = Act::kInterrupt;
        c.exit_code = 128 + 2;
        c.steps = {"      Error for save : exit code 130", "   Delete: {B}",
                   "   Stopped: signal 2 - not run: restore, ZIP"};
      }),
      Row<C>("a stop during the side-by-side steps", [&](C& c) {
        c.gbak_mode = "c:group+sleep30000";
        c.zip_mode = "group+sleep30000";
        c.await = {"gbak", "zip"};
        c.act = Act::kTerm;
        c.exit_code = 128 + 15;
        c.steps = {file_b,
                   kZipB,
                   "      Error for ZIP: exit code 143",
                   restore,
                   "      Error for restore : exit code 143",
                   "   Delete: {R}",
                   "   Stopped: signal 15 - not run: ZIP"};
        c.left = {"{B}"};
      }),
      Row<C>("a stop during the log's archiving", [&](C& c) {
        c.restore = 0;
        c.del = 1;
        c.zip_mode = "group+sleep30000";
        c.await = {"zip"};
        c.act = Act::kTerm;
        c.exit_code = 128 + 15;
        c.steps = {file_b};
        c.after = {"      Error for ZIP: exit code 143"};
        c.left = {"{B}"};
      }),
      Row<C>("the program killed during the save: the wrapper's child went on", [&](C& c) {
        c.gbak_mode = "b:group+sleep30000";
        c.await = {"gbak"};
        c.act = Act::kKill;
        c.exit_code = 128 + 9;
        c.log_checked = false;
        c.left = {"{B}"};
      }),
      Row<C>("a terminal that fails (EIO) during the save", [&](C& c) {
        c.gbak_mode = "b:group+sleep1500";
        c.output = Output::kPty;
        c.await = {"gbak"};
        c.act = Act::kCloseConsole;
        c.exit_code = 1;
        c.steps = {file_b, "   Stopped: console - not run: restore, ZIP"};
        c.left = {"{B}"};
      }),
      Row<C>("a pipe that closes (EPIPE) during the save", [&](C& c) {
        c.gbak_mode = "b:group+sleep1500";
        c.output = Output::kPipe;
        c.await = {"gbak"};
        c.act = Act::kCloseConsole;
        c.exit_code = 1;
        c.steps = {file_b, "   Stopped: console - not run: restore, ZIP"};
        c.left = {"{B}"};
      }),
      Row<C>("a stop while the console is blocked for good", [&](C& c) {
        c.gbak_mode = "b:group+print2000+grow30000";
        c.output = Output::kFifo;
        c.await = {"gbak"};
        c.act = Act::kTerm;
        c.exit_code = 128 + 15;
        c.steps = {"      Error for save : exit code 143", "   Delete: {B}", stopped_save};
      }),
      Row<C>("a slow non-blocking pipe is waited for", [&](C& c) {
        c.gbak_mode = "b:group+print2000";
        c.output = Output::kSlowNonBlocking;
        c.steps = all;
        c.left = {"{B}", "{R}"};
      }),
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // gbak is a script that runs the stand-in as its child.
    const std::string gbak = box.gbak + "-real";
    std::filesystem::rename(box.gbak, gbak);
    WriteFileBytes(box.gbak, "#!/bin/sh\n\"" + gbak + "\" \"$@\"\n");
    chmod(box.gbak.c_str(), 0755);
    box.SetRunnableTask(c.restore, c.del, c.zip);
    box.SetMode(gbak, c.gbak_mode);
    box.SetMode(box.zip, c.zip_mode);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");

    const std::string out_file = box.dir.Join("output.txt");
    int output = -1;
    int reader_end = -1;
    std::string fifo;
    switch (c.output) {
      case Output::kFile:
        output = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Output::kPty: {
        reader_end = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(reader_end, 0);
        ASSERT_EQ(grantpt(reader_end), 0);
        ASSERT_EQ(unlockpt(reader_end), 0);
        output = open(ptsname(reader_end), O_RDWR | O_NOCTTY);
        break;
      }
      case Output::kPipe:
      case Output::kSlowNonBlocking: {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        reader_end = ends[0];
        output = ends[1];
        break;
      }
      case Output::kFifo:
        fifo = box.dir.Join("console.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        reader_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        output = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        break;
    }
    ASSERT_GE(output, 0);
    const pid_t program = StartProgram(box, output, c.output == Output::kSlowNonBlocking);
    close(output);
    ASSERT_GT(program, 0);
    std::unique_ptr<Reader> reader;
    if (c.output == Output::kPty || c.output == Output::kPipe) {
      reader = std::make_unique<Reader>(reader_end, 0);
    } else if (c.output == Output::kSlowNonBlocking) {
      reader = std::make_unique<Reader>(reader_end, 10);
    }

    for (const std::string& tool : c.await) {
      const std::string pids = (tool == "gbak" ? gbak : box.zip) + ".pids";
      AwaitThat([&pids] { return NotedPids(pids).size() >= 2; });
    }
    if (c.output == Output::kFifo) {
      // Until the FIFO is full: the program's console write then waits.
      const int capacity = fcntl(reader_end, F_GETPIPE_SZ);
      AwaitThat([&] {
        int queued = 0;
        return ioctl(reader_end, FIONREAD, &queued) == 0 && queued >= capacity - 4096;
      });
    }
    switch (c.act) {
      case Act::kNothing:
        break;
      case Act::kTerm:
        kill(program, SIGTERM);
        break;
      case Act::kInterrupt:
        kill(-program, SIGINT);
        break;
      case Act::kKill:
        kill(program, SIGKILL);
        break;
      case Act::kCloseConsole:
        reader->Close();
        break;
    }
    const int exit_code = AwaitProgram(program);
    if (reader) reader->Close();
    if (c.output == Output::kFifo) close(reader_end);
    EXPECT_EQ(exit_code, c.exit_code);

    std::string base;
    for (const auto& entry : std::filesystem::directory_iterator(box.out)) {
      if (entry.path().extension() == ".log") base = entry.path().string();
    }
    ASSERT_FALSE(base.empty());
    base.resize(base.size() - 4);
    std::string ignored;
    if (c.log_checked) {
      EXPECT_EQ(ReportLines(ReadFileBytes(base + ".log"), ignored), ExpectedLog(c.steps, base));
    }
    if (c.output == Output::kFile && c.log_checked) {
      EXPECT_EQ(ReportLines(ReadFileBytes(out_file), ignored),
                ExpectedReport(c.steps, base, c.after));
    }
    for (const char* name : {"{B}", "{R}"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(PathExists(Expand(name, base)), kept) << name;
    }
    EXPECT_FALSE(ToolPids(box).empty());
    const std::vector<long> left = ToolPidsLeft(box);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    // What a failed row left behind ends with it.
    for (const long pid : left) kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// The running processes whose command line holds `marker`.
std::vector<long> ProcessesNaming(const std::string& marker) {
  std::vector<long> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string items = ProcText((entry.path() / "cmdline").string());
    if (items.find(marker) != std::string::npos && Running(std::stol(name))) {
      found.push_back(std::stol(name));
    }
  }
  return found;
}

// A tool's descendant in a session of its own, or a daemon, ends with the
// run however the run ends: well, by a stop, by SIGKILL of the process
// that was started, or by SIGKILL of the one that runs the run. Nothing
// named from the sandbox is left, the program's own processes included.
TEST(FaultTable, NothingOfAToolOutlivesTheProgram) {
  struct Case {
    const char* mode;
    Act act;
    int exit_code;
  };
  const Case cases[] = {
      {"b:setsid", Act::kNothing, 0},
      {"b:daemon", Act::kNothing, 0},
      {"b:setsid+sleep30000", Act::kTerm, 128 + SIGTERM},
      {"b:daemon+sleep30000", Act::kTerm, 128 + SIGTERM},
      {"b:setsid+sleep30000", Act::kKill, 128 + SIGKILL},
      {"b:daemon+sleep30000", Act::kKill, 128 + SIGKILL},
      // The tool kills the process that runs the run, its parent.
      {"b:setsid+killparent", Act::kNothing, 128 + SIGKILL},
      {"b:daemon+killparent", Act::kNothing, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " act " + std::to_string(static_cast<int>(c.act)));
    Sandbox box;
    box.SetRunnableTask(0, 0, 0);
    box.SetMode(box.gbak, c.mode);
    const std::string out_file = box.dir.Join("output.txt");
    const int output = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(output, 0);
    const pid_t program = StartProgram(box, output, false);
    close(output);
    ASSERT_GT(program, 0);
    if (c.act != Act::kNothing) {
      // The tool notes its detached child before it sleeps.
      AwaitThat([&] { return !NotedPids(box.gbak + ".pids").empty(); });
      kill(program, c.act == Act::kTerm ? SIGTERM : SIGKILL);
    }
    EXPECT_EQ(AwaitProgram(program), c.exit_code) << ReadFileBytes(out_file);
    EXPECT_EQ(NotedPids(box.gbak + ".pids").size(), 1u);
    std::vector<long> left;
    AwaitThat([&] {
      left = ProcessesNaming(box.dir.path());
      return left.empty();
    });
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    for (const long pid : left) kill(static_cast<pid_t>(pid), SIGKILL);
  }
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

// Every path under `root`, one a line, links not followed; the run record
// beside the program left out.
std::string Tree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // The program's own files: the run record and the task's lock.
    const std::string name = entry.path().filename().string();
    if (name.rfind("vorta_lemsk.runs", 0) == 0) continue;
    if (name.rfind("vorta_lemsk_", 0) == 0 && entry.path().extension() == ".lock") continue;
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
    const std::vector<RunRecordEntry> records = ReadRunRecords(box.dir.Join("vorta_lemsk.runs"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, RunVerdict::kRefused);
    EXPECT_EQ(records[0].reason, "Folder: " + fault + " - " + what);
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
  const std::vector<RunRecordEntry> records = ReadRunRecords(box.dir.Join("vorta_lemsk.runs"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].verdict, RunVerdict::kRefused);
  EXPECT_EQ(records[0].reason, lines[2].substr(3));
}

// `text` (a settings file) without its section "ABOUT", which every start
// writes.
std::string WithoutAbout(const std::string& text) {
  const std::string::size_type begin = text.find("[ABOUT]\r\n");
  if (begin == std::string::npos) return text;
  const std::string::size_type end = text.find("\r\n[", begin);
  return text.substr(0, begin) + (end == std::string::npos ? "" : text.substr(end + 2));
}

// The paths of the stand-ins' call records anywhere under `root`.
std::vector<std::string> CallRecords(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (path.size() > 6 && path.compare(path.size() - 6, 6, ".calls") == 0) found.push_back(path);
  }
  return found;
}

// 14. What the program reads and starts had no gate: whoever could write
// the settings file, vorta_lemsk.cfg or a tool (or a folder or link on
// the way to one) chose what root ran, and a bare tool name meant the
// file in the folder the program was started in. Each is refused before
// any tool starts, with the file or folder at fault named; the settings
// file keeps only what every start writes to it.
TEST(FaultTable, TheInputGateRefusesWhatAnotherAccountControls) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Makes the case in `box`; returns the refusal line, or "" when the
    // run goes on; `start` may name the folder the program starts in.
    std::function<std::string(const Sandbox& box, const std::string& root, std::string& start)>
        make;
  };
  // The stand-in copied to `path`, of `owner`.
  const auto tool_at = [](const Sandbox& box, const std::string& path, uid_t owner) {
    fs::copy_file(box.gbak, path);
    (void)!chown(path.c_str(), owner, owner);
  };
  const Case cases[] = {
      {"the settings file another account's",
       [](const Sandbox& box, const std::string&, std::string&) {
         (void)!chown(box.ini.c_str(), kOther, kOther);
         return "   Settings: " + box.ini + " - owned by another account";
       }},
      {"the settings file writable by its group (0664)",
       [](const Sandbox& box, const std::string&, std::string&) {
         chmod(box.ini.c_str(), 0664);
         return "   Settings: " + box.ini + " - writable by others";
       }},
      {"vorta_lemsk.cfg writable by everybody, trusting any destination",
       [](const Sandbox& box, const std::string&, std::string&) {
         WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nTrustDestination=1\r\n");
         chmod(box.cfg.c_str(), 0666);
         return "   Config: " + box.cfg + " - writable by others";
       }},
      {"gbak another account's",
       [](const Sandbox& box, const std::string&, std::string&) {
         (void)!chown(box.gbak.c_str(), kOther, kOther);
         return "   Tool: " + box.gbak + " - owned by another account";
       }},
      {"gbak of another account in a folder everybody may write (1777)",
       [&](const Sandbox& box, const std::string& root, std::string&) {
         Folder(root + "shared", 01777);
         tool_at(box, root + "shared/gbak", kOther);
         WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", root + "shared/gbak");
         return "   Tool: " + root + "shared/gbak - owned by another account";
       }},
      {"a bare gbak in a sticky folder the program is started in",
       [&](const Sandbox& box, const std::string& root, std::string& start) {
         Folder(root + "shared", 01777);
         tool_at(box, root + "shared/gbak", kOther);
         WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", "gbak");
         start = root + "shared";
         return "   Tool: " + root + "shared/gbak - owned by another account";
       }},
      {"another account's link above gbak",
       [&](const Sandbox& box, const std::string& root, std::string&) {
         Folder(root + "tools", 0755);
         tool_at(box, root + "tools/gbak", 0);
         Link(root + "l", root + "tools", kOther);
         WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", root + "l/gbak");
         return "   Tool: " + root + "l/ - owned by another account";
       }},
      {"the archiver writable by its group while ZIP is on",
       [](const Sandbox& box, const std::string&, std::string&) {
         chmod(box.zip.c_str(), 0775);
         return "   Tool: " + box.zip + " - writable by others";
       }},
      {"the archiver writable by its group, the built-in ZIP writer chosen: runs",
       [](const Sandbox& box, const std::string&, std::string&) {
         chmod(box.zip.c_str(), 0775);
         WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nArchiver=builtin\r\n");
         return std::string();
       }},
      {"the rclone configuration writable by its group while CopyTo names a remote",
       [](const Sandbox& box, const std::string& root, std::string&) {
         WriteFileBytes(root + "rclone.conf", "[rem]\ntype = local\n");
         chmod((root + "rclone.conf").c_str(), 0660);
         WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nRclone=" + box.gbak +
                                     "\r\nRcloneConfig=" + root + "rclone.conf\r\n");
         WriteSettingText(box.ini, "T", "CopyTo", "rem:copies");
         return "   Config: " + root + "rclone.conf - writable by others";
       }},
      {"rclone another account's while CopyTo names a remote",
       [&](const Sandbox& box, const std::string& root, std::string&) {
         tool_at(box, root + "rclone", kOther);
         WriteFileBytes(root + "rclone.conf", "[rem]\ntype = local\n");
         WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nRclone=" + root +
                                     "rclone\r\nRcloneConfig=" + root + "rclone.conf\r\n");
         WriteSettingText(box.ini, "T", "CopyTo", "rem:copies");
         return "   Tool: " + root + "rclone - owned by another account";
       }},
      {"our own files in our 0700 folder, gbak through our link: runs",
       [&](const Sandbox& box, const std::string& root, std::string&) {
         Folder(root + "tools", 0755);
         tool_at(box, root + "tools/gbak", 0);
         Link(root + "l", root + "tools");
         WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", root + "l/gbak");
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetRunnableTask(0, 0, 1);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    chmod(box.ini.c_str(), 0600);
    std::string start;
    const std::string refusal = c.make(box, box.dir.path() + "/", start);
    const std::string before = ReadFileBytes(box.ini);
    const std::string output = box.dir.Join("output.txt");
    RunOptions options;
    options.work_dir = start;
    const int code = RunToFile(box.exe, {"T"}, "", output, options);
    if (refusal.empty()) {
      EXPECT_EQ(code, 0) << ReadFileBytes(output);
      EXPECT_FALSE(CallRecords(box.dir.path()).empty());
      continue;
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(ReadFileBytes(output), Console({"", "Error in : vorta_lemsk T", refusal, ""}));
    EXPECT_EQ(CallRecords(box.dir.path()), std::vector<std::string>());
    EXPECT_EQ(WithoutAbout(ReadFileBytes(box.ini)), before);
    const std::vector<RunRecordEntry> records = ReadRunRecords(box.dir.Join("vorta_lemsk.runs"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verdict, RunVerdict::kRefused);
    EXPECT_EQ(records[0].reason, refusal.substr(3));
    // The check says the same.
    EXPECT_EQ(RunToFile(box.exe, {"--check", "T"}, "", output, options), 2);
    const std::vector<std::string> findings = Lines(ReadFileBytes(output));
    EXPECT_NE(std::find(findings.begin(), findings.end(), "Refused: " + refusal.substr(3)),
              findings.end())
        << ReadFileBytes(output);
  }
}

// The installed tools, root's in root's folders, pass; so do the files of
// an account that is not root, in a folder of its own.
TEST(FaultTable, TheInputGateAcceptsRootsToolsAndTheRunningAccountsOwnFiles) {
  namespace fs = std::filesystem;
  {
    Sandbox box;
    box.SetRunnableTask(0, 0, 1);
    WriteSettingText(box.ini, "COMMON", "fullName_gbak_exe", "/usr/bin/gbak");
    WriteSettingText(box.ini, "COMMON", "fullName_wzzip_exe", "/usr/bin/zip");
    chmod(box.ini.c_str(), 0600);
    const RunResult run = box.Run({"--check", "T"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, Console({"OK"}));
  }
  // Every file of the sandbox the other account's, the program run as it.
  Sandbox box;
  box.SetRunnableTask(0, 0, 1);
  WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
  chmod(box.ini.c_str(), 0600);
  const std::string output = box.dir.Join("output.txt");
  WriteFileBytes(output, "");
  for (const auto& entry : fs::recursive_directory_iterator(box.dir.path())) {
    (void)!lchown(entry.path().c_str(), kOther, kOther);
  }
  (void)!chown(box.dir.path().c_str(), kOther, kOther);
  const std::vector<std::string> as_other = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  std::vector<std::string> args = as_other;
  args.insert(args.end(), {box.exe, "T"});
  EXPECT_EQ(RunToFile("/usr/bin/setpriv", args, "", output), 0) << ReadFileBytes(output);
  EXPECT_EQ(box.Calls(box.gbak).size(), 1u);
  // A tool of a third account is still refused to it.
  (void)!chown(box.zip.c_str(), kOther - 1, kOther - 1);
  EXPECT_EQ(RunToFile("/usr/bin/setpriv", args, "", output), 2);
  EXPECT_EQ(ReadFileBytes(output),
            Console({"", "Error in : vorta_lemsk T",
                     "   Tool: " + box.zip + " - owned by another account", ""}));
}

// A default ACL entry: tag, rights, id.
struct AclEntry {
  uint16_t tag, perm;
  uint32_t id;
};
const uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
               kAclOther = 0x20;
const uint32_t kAclNoId = 0xFFFFFFFF;

// Sets the default ACL of `path` as its extended attribute, as setfacl -d
// does; false (errno set) where the file system has no ACLs.
bool SetDefaultAcl(const std::string& path, const std::vector<AclEntry>& entries) {
  std::string value(4, '\0');
  value[0] = 2;  // the format's version
  for (const AclEntry& entry : entries) value.append(reinterpret_cast<const char*>(&entry), 8);
  return setxattr(path.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) == 0;
}

// 15. A default ACL on the destination outlives the process's umask: every
// file of a run became readable, or with rwx changeable after its restore
// check, by the accounts the ACL named. Such a folder is refused; one
// whose default ACL gives others nothing runs, its files the owner's only.
TEST(FaultTable, ADestinationWhoseDefaultAclGivesNewFilesAwayIsRefused) {
  struct Case {
    const char* name;
    std::vector<AclEntry> acl;
    bool refused;
  };
  const Case cases[] = {
      {"a named user may read (setfacl -d -m u:nobody:r-x)",
       {{kAclUserObj, 7, kAclNoId},
        {kAclUser, 5, kOther},
        {kAclGroupObj, 0, kAclNoId},
        {kAclMask, 5, kAclNoId},
        {kAclOther, 0, kAclNoId}},
       true},
      {"others may read",
       {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 0, kAclNoId}, {kAclOther, 4, kAclNoId}},
       true},
      {"the owning group may read",
       {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 4, kAclNoId}, {kAclOther, 0, kAclNoId}},
       true},
      {"a named user's rights masked out: runs",
       {{kAclUserObj, 7, kAclNoId},
        {kAclUser, 7, kOther},
        {kAclGroupObj, 0, kAclNoId},
        {kAclMask, 0, kAclNoId},
        {kAclOther, 0, kAclNoId}},
       false},
      {"the owner's only: runs",
       {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 0, kAclNoId}, {kAclOther, 0, kAclNoId}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetRunnableTask(1, 0, 1);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\n");
    chmod(box.ini.c_str(), 0600);
    const std::string out = box.out.substr(0, box.out.size() - 1);
    if (!SetDefaultAcl(out, c.acl)) {
      GTEST_SKIP() << "the test folder's file system has no ACLs: " << std::strerror(errno);
    }
    const RunResult run = box.Run({"T"});
    if (!c.refused) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        struct stat st;
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
      }
      continue;
    }
    const std::string line =
        "   Folder: " + box.out + " - gives its new files to other accounts (default ACL)";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, Console({"", "Error in : vorta_lemsk T", line, ""}));
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_FALSE(PathExists(box.gbak + ".calls"));
    const RunResult check = box.Run({"--check", "T"});
    EXPECT_EQ(check.exit_code, 2);
    EXPECT_EQ(check.output, Console({"Refused: " + line.substr(3)}));
  }
}

// 16. MetricsDir had no gate: the account that owned the folder above it
// swapped the metrics folder for a link, and root wrote its file wherever
// that led. A metrics folder another account controls gets one console
// line and nothing else; the run itself is not changed by it.
TEST(FaultTable, AMetricsFolderAnotherAccountControlsIsLeftAlone) {
  struct Case {
    const char* name;
    // Makes the folders under `root`; returns MetricsDir and sets `line`
    // to the console's line ("" when the file is written) and `kept` to a
    // folder that must stay empty.
    std::function<std::string(const std::string& root, std::string& line, std::string& kept)> make;
  };
  const Case cases[] = {
      {"the exporter's folder swapped for a link by the owner of the folder above",
       [](const std::string& root, std::string& line, std::string& kept) {
         Folder(root + "prometheus", 0755, kOther);
         Folder(root + "secret", 0700);
         Link(root + "prometheus/node-exporter", root + "secret", kOther);
         kept = root + "secret";
         line = "   Metrics: " + root + "prometheus/ - owned by another account";
         return root + "prometheus/node-exporter";
       }},
      {"a folder everybody may write",
       [](const std::string& root, std::string& line, std::string& kept) {
         Folder(root + "m", 0777);
         kept = root + "m";
         line = "   Metrics: " + root + "m/ - writable by others";
         return root + "m";
       }},
      {"a folder of ours: written",
       [](const std::string& root, std::string&, std::string& kept) {
         Folder(root + "m", 0755);
         kept = root + "m";
         return root + "m";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetRunnableTask(0, 0, 0);
    chmod(box.ini.c_str(), 0600);
    std::string line, kept;
    const std::string metrics = c.make(box.dir.path() + "/", line, kept);
    WriteFileBytes(box.cfg, "[Run]\r\nExitCodes=1\r\nMetricsDir=" + metrics + "\r\n");
    const RunResult run = box.Run({"T"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    if (line.empty()) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept),
                              std::filesystem::directory_iterator()),
                1);
      continue;
    }
    EXPECT_EQ(lines.back(), line);
    EXPECT_TRUE(std::filesystem::is_empty(kept));
    // The run goes on without its metrics, but --check fails: a monitor
    // would never hear of the task.
    const RunResult check = box.Run({"--check", "T"});
    EXPECT_EQ(check.exit_code, 2);
    EXPECT_EQ(check.output, Console({line.substr(3)}));
  }
}

// The entries of `archive` as unzip -t and Python's zipfile read them
// (zip_check.py --names); false when either finds fault with it.
bool ReadableEntries(const std::string& archive, std::vector<std::string>& names,
                     std::string& why) {
  const RunResult check = RunCaptured("/usr/bin/python3", {VL_ZIP_CHECK, "--names", archive});
  names = Lines(check.output);
  why = check.output;
  return check.exit_code == 0;
}

// A kill at every write, truncate, sync and delete of the program's own
// writer's additions (the fault seam's SIGKILL, one run per point): the
// archive reads with every entry whose step had been reported, and only
// entries of the run in their order, right away or, where a journal shows
// an addition cut short, once the next start has undone it. With
// DelTmpFile=1 the backup is never gone while the archive lacks the
// restored database.
TEST(FaultTable, AKilledAdditionNeverCostsTheArchiveItsEntries) {
  // Every deletion counts: the journals' and, with DelTmpFile=1, the backup's.
  const char* const points[] = {"write:N:.zip",     "truncate:N:.zip", "sync:N:.zip",
                                "write:N:.journal", "sync:N:.journal", "delete:N"};
  // VL_KILL_EVERY=K kills at every Kth operation of each kind only, the
  // first among them: the sanitized build's pass, where each killed run
  // costs four times as much, judges the replay of every kind of point
  // and leaves every single point to the plain build.
  const char* every_text = std::getenv("VL_KILL_EVERY");
  const int every = every_text != nullptr && std::atoi(every_text) > 1 ? std::atoi(every_text) : 1;
  for (const int del : {0, 1}) {
    SCOPED_TRACE("DelTmpFile=" + std::to_string(del));
    Sandbox box;
    box.UseFaultsProgram();
    WriteFileBytes(box.cfg, "[Run]\r\nArchiver=builtin\r\nArchiveThreads=2\r\n");
    box.SetRunnableTask(1, del, 1);
    for (const char* point : points) {
      for (int n = 1;; n += every) {
        std::string fail = point;
        fail.replace(fail.find('N'), 1, std::to_string(n));
        SCOPED_TRACE(fail);
        RunResult run;
        {
          ScopedEnv plan("VL_FAIL", fail);
          ScopedEnv kill("VL_FAIL_SIGNAL", std::to_string(SIGKILL));
          run = box.Run({"T"});
        }
        std::string base;
        ReportLines(run.output, base);
        ASSERT_FALSE(base.empty()) << run.output;
        if (run.exit_code != 128 + SIGKILL) {
          // The point is past the run's last such operation.
          EXPECT_EQ(run.exit_code, 0) << run.output;
          EXPECT_GT(n, 1) << "never reached";
          break;
        }
        const std::string bare = base.substr(box.out.size());
        std::vector<std::string> all = {bare, bare + ".gdb", bare + ".log"};
        if (del == 1) all.erase(all.begin());
        // The entries whose steps were reported as written.
        size_t reported = 0;
        for (const std::string& line : Lines(run.output)) {
          if (line.rfind("      file: " + base + ".zip size=", 0) == 0) ++reported;
        }
        const std::string archive = base + ".zip";
        const bool journal = PathExists(archive + ".journal");
        // One killed before its first byte was never whole, and the
        // archive was not touched: it only goes.
        const bool whole_journal = journal && !ReadFileBytes(archive + ".journal").empty();
        std::vector<std::string> names;
        std::string why;
        if (!journal) {
          ASSERT_TRUE(!PathExists(archive) || ReadableEntries(archive, names, why)) << why;
        }
        // The next start undoes what the journal shows.
        const RunResult next = box.Run({"T"});
        EXPECT_EQ(next.exit_code, 0) << next.output;
        EXPECT_EQ(next.output.find(archive + " - an addition cut short was undone") !=
                      std::string::npos,
                  whole_journal)
            << next.output;
        EXPECT_FALSE(PathExists(archive + ".journal"));
        names.clear();
        if (PathExists(archive)) {
          ASSERT_TRUE(ReadableEntries(archive, names, why)) << why;
        }
        EXPECT_GE(names.size(), reported);
        ASSERT_LE(names.size(), all.size());
        EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + names.size()));
        if (del == 1 && !PathExists(base)) {
          EXPECT_FALSE(names.empty()) << "the backup is gone, the archive lacks its database";
        }
      }
    }
  }
}

}  // namespace
