// The runner on POSIX: what cannot be executed, signals, and the order of
// output on a shared standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "run_process.h"
#include "test_support.h"

namespace {

TEST(RunnerPosix, WhatCannotBeExecutedGivesFalse) {
  TempDir dir;
  // Executable but no program: a shell would run it, posix_spawnp must not.
  const std::string script = dir.Join("script");
  WriteFileBytes(script, "touch " + dir.Join("X") + "\n");
  chmod(script.c_str(), 0755);
  const std::string plain = dir.Join("plain");
  CopyExecutable(StandInPath(), plain);
  chmod(plain.c_str(), 0644);

  EXPECT_FALSE(RunAndWait(script));
  EXPECT_FALSE(PathExists(dir.Join("X")));
  EXPECT_FALSE(RunAndWait(dir.path()));                            // a folder
  EXPECT_FALSE(RunAndWait(plain + " " + dir.Join("arc") + " f"));  // not executable
  EXPECT_FALSE(PathExists(dir.Join("arc")));
}

TEST(RunnerPosix, ToolKilledBySignalStillEnded) {
  EXPECT_TRUE(RunAndWait("sh -c \"kill -KILL $$\""));
}

TEST(RunnerPosix, OwnOutputComesBeforeTheTools) {
  TempDir dir;
  const std::string tool = dir.Join("tool");
  CopyExecutable(StandInPath(), tool);
  const int file = open(dir.Join("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(file, 1);
  std::printf("before\n");  // still in the buffer: a redirected stdout is not line-buffered
  const bool ran = RunAndWait(tool + " " + dir.Join("arc") + " f");
  std::printf("after\n");
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFileBytes(dir.Join("out")), "before\nstand-in: " + dir.Join("arc") + " f\nafter\n");
}

}  // namespace
