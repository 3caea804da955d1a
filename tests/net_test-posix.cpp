// The runner on POSIX: what cannot be executed, signals, and what the tool
// inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

  EXPECT_FALSE(RunAndWait(ToolCall{script, {}, ""}, nullptr).started);
  EXPECT_FALSE(PathExists(dir.Join("X")));
  EXPECT_FALSE(RunAndWait(ToolCall{dir.path(), {}, ""}, nullptr).started);  // a folder
  EXPECT_FALSE(RunAndWait(ToolCall{plain, {dir.Join("arc"), "f"}, ""}, nullptr).started);
  EXPECT_FALSE(PathExists(dir.Join("arc")));
  EXPECT_FALSE(RunAndWait(ToolCall{plain, {}, dir.Join("no such folder")}, nullptr).started);
}

TEST(RunnerPosix, ASignalEndsWithItsCode) {
  const ToolResult result = RunAndWait(ToolCall{"sh", {"-c", "kill -KILL $$"}, ""}, nullptr);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
}

// The program ignores SIGPIPE for itself; a tool must get the default, so
// that a tool writing into a closed pipe ends as it would anywhere else.
TEST(RunnerPosix, TheToolGetsTheDefaultSignalDispositions) {
  const auto saved = signal(SIGPIPE, SIG_IGN);
  std::string line;
  const ToolResult result = RunAndWait(
      ToolCall{"sh", {"-c", "grep SigIgn /proc/self/status"}, ""},
      [&line](const std::string& text) { line = text; });
  signal(SIGPIPE, saved);
  EXPECT_EQ(result.exit_code, 0);
  // SIGPIPE is signal 13: bit 12 of the mask.
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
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

}  // namespace
