// The console module on POSIX descriptors: terminals through a pseudo
// terminal pair, failing output through /dev/full, failing input through a
// folder. The test process's own descriptors are pointed there for a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ios>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "test_support.h"

namespace {

// Points descriptor `fd` at `target` until destroyed. Callers flush stdio.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) { dup2(target, fd); }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool Echoes() const {
    termios mode{};
    tcgetattr(slave, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }
  // Everything the terminal has shown so far.
  std::string Shown() const {
    std::string shown;
    pollfd ready{master, POLLIN, 0};
    char buffer[256];
    while (poll(&ready, 1, 200) > 0) {
      const ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
  }
};

// Waits until the terminal's echo is in the state asked for, or 5 s passed.
void AwaitEcho(const Pty& pty, bool on) {
  for (int i = 0; i < 500 && pty.Echoes() != on; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the console probe reading one line without echo from `pty`.
pid_t ReadWithoutEchoOn(const Pty& pty) {
  const std::string probe = StandInPath().substr(0, StandInPath().rfind('/') + 1) + "console_probe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pty.slave, 0);
    execl(probe.c_str(), probe.c_str(), "read", "noecho", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

class ConsoleTerminal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.slave, 0) << "no pseudo terminal";
    std::fflush(stdout);
    __fpurge(stdin);
  }
  void TearDown() override { __fpurge(stdin); }
  Pty pty_;
};

TEST_F(ConsoleTerminal, ReadWithoutEchoShowsNothingAndRestoresEcho) {
  for (const bool echo : {true, false}) {
    std::string line;
    {
      Redirect input(0, pty_.slave);
      // Typed once the read is waiting, as a person would, so that the
      // terminal's echo state at that moment decides what is shown.
      std::thread typist([&] {
        if (!echo) AwaitEcho(pty_, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const char typed[] = "se cret\n";
        (void)!write(pty_.master, typed, sizeof(typed) - 1);
      });
      line = ReadConsoleLine(echo);
      typist.join();
    }
    EXPECT_EQ(line, "se cret") << "echo " << echo;
    EXPECT_EQ(pty_.Shown(), echo ? "se cret\r\n" : "") << "echo " << echo;
    EXPECT_TRUE(pty_.Echoes()) << "echo " << echo;
  }
}

TEST_F(ConsoleTerminal, EchoIsRestoredWhenTheReadFails) {
  // A signal whose handler does not restart calls makes the read fail.
  struct sigaction interrupt {
  }, saved{};
  interrupt.sa_handler = [](int) {};
  sigaction(SIGUSR1, &interrupt, &saved);
  const pthread_t reader = pthread_self();
  std::string error;
  std::atomic<bool> done{false};
  {
    Redirect input(0, pty_.slave);
    // Repeated, since the first may come before the read has begun.
    std::thread interrupter([&] {
      AwaitEcho(pty_, false);
      while (!done) {
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    try {
      ReadConsoleLine(false);
    } catch (const std::ios_base::failure& e) {
      error = e.what();
    }
    done = true;
    interrupter.join();
  }
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_NE(error.find("Console read failed"), std::string::npos) << error;
  EXPECT_TRUE(pty_.Echoes());
}

// Ctrl+C or a SIGTERM while the password is read without echo must leave
// the terminal echoing, as the operator's next typing would stay hidden.
TEST_F(ConsoleTerminal, AnEndingSignalGivesTheTerminalItsEchoBack) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = ReadWithoutEchoOn(pty_);
    ASSERT_GE(child, 0);
    AwaitEcho(pty_, false);
    EXPECT_FALSE(pty_.Echoes());
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(pty_.Echoes()) << signal_number;
  }
}

// Ctrl+Z and `fg` at the password prompt: the shell gives the terminal its
// echo back while the program is stopped; continued, the prompt takes it
// away again before anything more is typed.
TEST_F(ConsoleTerminal, TheReadWithoutEchoSurvivesAStopAndContinue) {
  const pid_t child = ReadWithoutEchoOn(pty_);
  ASSERT_GE(child, 0);
  AwaitEcho(pty_, false);
  EXPECT_FALSE(pty_.Echoes());
  kill(child, SIGSTOP);
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  termios shell_mode{};
  tcgetattr(pty_.slave, &shell_mode);
  shell_mode.c_lflag |= ECHO;
  tcsetattr(pty_.slave, TCSANOW, &shell_mode);
  kill(child, SIGCONT);
  AwaitEcho(pty_, false);
  EXPECT_FALSE(pty_.Echoes());
  kill(child, SIGTERM);
  waitpid(child, &status, 0);
  EXPECT_TRUE(pty_.Echoes());
}

// What the user sees: a cleared screen with the cursor where GotoXY put it.
TEST_F(ConsoleTerminal, ClearBlanksTheScreenAndGotoXYMovesTheCursor) {
  {
    Redirect output(1, pty_.slave);
    for (int row = 0; row < 8; ++row) WriteConsoleLine("a line that was there");
    ClearConsole();
    GotoXY(4, 2);
    GotoXY(-1, 0);  // no such cell: nothing
    WriteConsolePrompt("X");
  }
  const std::vector<std::string> expected = {"", "", "    X", "", "", "cursor 5 2"};
  EXPECT_EQ(TerminalScreen(pty_.Shown(), 30, 5), expected);
}

TEST_F(ConsoleTerminal, StatusLineIsFittedReplacedAndErasedBeforeOtherOutput) {
  winsize size{};
  size.ws_col = 10;
  size.ws_row = 5;
  ASSERT_EQ(ioctl(pty_.slave, TIOCSWINSZ, &size), 0);
  {
    Redirect output(1, pty_.slave);
    EXPECT_TRUE(ConsoleIsTerminal());
    ShowStatusLine("0123456789abc");
    WriteConsoleLine("line");
    ShowStatusLine("abc");
    ShowStatusLine("de");
    WriteConsolePrompt("User=");
    ClearStatusLine();  // none shown: nothing
    WriteConsoleLine("");
    ShowStatusLine("f");
    ClearStatusLine();
  }
  EXPECT_EQ(pty_.Shown(),
            "012345678\r         \rline\r\n"
            "abc\r   \rde\r  \rUser=\r\n"
            "f\r \r");
}

TEST(ConsoleFailures, FailedWriteThrowsAndLeavesNothingBehind) {
  TempDir dir;
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const int file = open(dir.Join("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  std::string line_error, prompt_error;
  {
    Redirect output(1, full);
    try {
      WriteConsoleLine("lost line");
    } catch (const std::ios_base::failure& e) {
      line_error = e.what();
    }
    try {
      WriteConsolePrompt("lost prompt");
    } catch (const std::ios_base::failure& e) {
      prompt_error = e.what();
    }
    // Whoever reports the failure writes next; no lost bytes may come along.
    dup2(file, 1);
    WriteConsoleLine("ok");
  }
  close(full);
  close(file);
  const std::string reason = std::strerror(ENOSPC);
  EXPECT_NE(line_error.find("Console write failed"), std::string::npos) << line_error;
  EXPECT_NE(line_error.find(reason), std::string::npos) << line_error;
  EXPECT_NE(prompt_error.find("Console write failed"), std::string::npos) << prompt_error;
  EXPECT_EQ(ReadFileBytes(dir.Join("out")), "ok\n");
}

TEST(ConsoleFailures, FailedReadThrows) {
  TempDir dir;
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  for (const bool echo : {true, false}) {
    std::string error;
    {
      __fpurge(stdin);
      Redirect input(0, folder);
      try {
        ReadConsoleLine(echo);
      } catch (const std::ios_base::failure& e) {
        error = e.what();
      }
    }
    EXPECT_NE(error.find("Console read failed"), std::string::npos) << "echo " << echo;
  }
  close(folder);
}

}  // namespace
