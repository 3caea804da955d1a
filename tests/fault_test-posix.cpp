// The fault that needs a terminal: Ctrl+Z and `fg` at the password prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sandbox.h"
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
  EXPECT_NE(box.Calls(box.gbak)[0].find("|-pas|s3cret"), std::string::npos);
}

}  // namespace
