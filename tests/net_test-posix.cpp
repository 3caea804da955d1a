// The runner on POSIX: what cannot be executed, signals, and what the tool
// inherits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "test_support.h"

namespace {

TEST(RunnerPosix, WhatCannotBeExecutedStartsNothing) {
  TempDir dir;
  // Executable but no program: a shell would run it, posix_spawnp must not.
  const std::string script = dir.Join("script");
  WriteFileBytes(script, "touch " + dir.Join("X") + "\n");
  chmod(script.c_str(), 0755);
  const std::string plain = dir.Join("plain");
  CopyExecutable(StandInPath(), plain);
  chmod(plain.c_str(), 0644);

  // Each says why, as the system does.
  const auto start_error = [](const ToolCall& call) {
    const ToolResult result = RunAndWait(call, nullptr);
    EXPECT_FALSE(result.started);
    return result.start_error;
  };
  EXPECT_EQ(start_error(ToolCall{script, {}, ""}), "Exec format error");
  EXPECT_FALSE(PathExists(dir.Join("X")));
  EXPECT_EQ(start_error(ToolCall{dir.path(), {}, ""}), "Permission denied");  // a folder
  EXPECT_EQ(start_error(ToolCall{plain, {dir.Join("arc"), "f"}, ""}), "Permission denied");
  EXPECT_FALSE(PathExists(dir.Join("arc")));
  EXPECT_EQ(start_error(ToolCall{plain, {}, dir.Join("no such folder")}),
            "No such file or directory");
}

TEST(RunnerPosix, ASignalEndsWithItsCode) {
  const ToolResult result = RunAndWait(ToolCall{"/bin/sh", {"-c", "kill -KILL $$"}, ""}, nullptr);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.end.kind, ToolEndKind::kSignaled);
  EXPECT_EQ(ToolEndText(result.end), "exit code 137");
}

// With SIGCHLD ignored the system reaps the tool itself: its end is not
// known, and that is what the result says, never a made-up exit code.
TEST(RunnerPosix, AnEndNobodyCanReadIsUnknown) {
  const auto saved = signal(SIGCHLD, SIG_IGN);
  const ToolResult result = RunAndWait(ToolCall{"/bin/true", {}, ""}, nullptr);
  signal(SIGCHLD, saved);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.end.kind, ToolEndKind::kUnknown);
  EXPECT_EQ(ToolEndText(result.end), "unknown");
}

// The program ignores SIGPIPE for itself; a tool must get the default, so
// that a tool writing into a closed pipe ends as it would anywhere else.
TEST(RunnerPosix, TheToolGetsTheDefaultSignalDispositions) {
  const auto saved = signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> lines;
  const ToolResult result =
      RunAndWait(ToolCall{"/bin/sh", {"-c", "grep -E 'SigIgn|SigBlk' /proc/self/status"}, ""},
                 [&lines](const std::string& text) { lines.push_back(text); });
  signal(SIGPIPE, saved);
  EXPECT_TRUE(ToolSucceeded(result.end));
  // SIGPIPE is signal 13: bit 12 of the mask. Nothing is blocked either.
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].rfind("SigBlk:", 0), 0u) << lines[0];
  EXPECT_EQ(std::stoull(lines[0].substr(7), nullptr, 16), 0u) << lines[0];
  ASSERT_EQ(lines[1].rfind("SigIgn:", 0), 0u) << lines[1];
  const unsigned long long ignored = std::stoull(lines[1].substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[1];
}

// A bare program name is the file in the current folder, as the presence
// gate sees it, never one found on PATH; and the tool gets no descriptor
// of ours but the three it is given.
TEST(RunnerPosix, ABareNameIsTheFileHereAndOnlyThreeDescriptorsReachTheTool) {
  TempDir dir;
  CopyExecutable("/bin/ls", dir.Join("ls"));
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const int held = open("/dev/null", O_RDONLY);  // without close-on-exec
  std::vector<std::string> lines;
  const ToolResult result =
      RunAndWait(ToolCall{"ls", {"/proc/self/fd"}, ""},
                 [&lines](const std::string& text) { lines.push_back(text); });
  const ToolResult missing = RunAndWait(ToolCall{"sh", {"-c", "true"}, ""}, nullptr);
  close(held);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_TRUE(ToolSucceeded(result.end));
  // 0, 1, 2 and the folder ls itself opens to list them.
  EXPECT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_FALSE(missing.started);
}

// A relative program path is taken from this process's folder, also when
// the tool starts in another one.
TEST(RunnerPosix, ARelativeProgramPathIsOurs) {
  TempDir dir;
  const std::string work = dir.Join("work");
  mkdir(work.c_str(), 0755);
  CopyExecutable(StandInPath(), dir.Join("tool"));
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const ToolResult result = RunAndWait(ToolCall{"./tool", {"arc", "f"}, work}, nullptr);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(ReadFileBytes(JoinPath(work, "arc")), "f\n");
}

// A tool started by a process that is then killed ends with it.
TEST(RunnerPosix, AToolEndsWhenTheProgramIsKilled) {
  TempDir dir;
  const std::string tool = dir.Join("tool");
  CopyExecutable(StandInPath(), tool);
  WriteFileBytes(tool + ".mode", "sleep1500+mark+pid\n");
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    RunAndWait(ToolCall{tool, {dir.Join("arc"), "f"}, ""}, nullptr);
    _exit(0);
  }
  // The tool has started once its call is recorded.
  for (int i = 0; i < 500 && !PathExists(tool + ".calls"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  EXPECT_TRUE(ProcessesLeft(tool + ".pids").empty());
  EXPECT_FALSE(PathExists(dir.Join("arc.end")));
}

}  // namespace
