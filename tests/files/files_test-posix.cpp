// POSIX cases of the __Files tests: what the stand-in promises beyond
// Windows (atomic, locked, owner-only writes; refusals as another user) and
// the drive probe without drive letters.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "file_util.h"
#include "files_test_platform.h"
#include "profile.h"
#include "profile_text.h"
#include "settings.h"
#include "test_support.h"

bool RunningUnderWine() { return false; }

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok;
}

namespace {

constexpr uid_t kNobody = 65534;

struct ChildResult {
  int status = -1;  // exit code, or 128 + the signal that ended it
  std::string output;
};

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a forked child, its standard output and error captured;
// what `body` returns is the child's exit code.
ChildResult RunInChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    int code = 99;
    try {
      code = body();
    } catch (const std::exception& error) {
      std::printf("exception: %s\n", error.what());
    }
    std::fflush(stdout);
    _exit(code);
  }
  close(fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(fds[0]);
  result.status = WaitFor(pid);
  return result;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "no " << path;
  return st;
}

std::string ManyKeys() {
  std::string content = "; settings\r\n[s]\r\n";
  for (int i = 0; i < 200; ++i)
    content += "k" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  return content;
}

// --- The stand-in's guarantees beyond Windows ---

TEST(ProfilePosix, NewFileIsForItsOwnerOnly) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  const mode_t old_mask = umask(0);
  const bool written = ProfileWrite(file, "s", "Password", "secret");
  umask(old_mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0600u);
}

TEST(ProfilePosix, RewriteKeepsModeOwnerAndLink) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  const std::string link = dir.Join("link.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(symlink("t.ini", link.c_str()), 0);

  ASSERT_TRUE(ProfileWrite(link, "s", "k", "2"));
  EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=2\r\n");
  const struct stat st = StatOf(file);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
  }
}

TEST(ProfilePosix, OwnerReadOnlyFileIsRefusedEvenForRoot) {
  TempDir dir;
  const std::string file = dir.Join("vorta_lemsk.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_FALSE(ProfileWrite(file, "s", "k", "2"));
  ExpectWritesRefused(file);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=1\r\n");
  EXPECT_EQ(ReadSettingText(file, "s", "k", "d"), "1");
}

TEST(ProfilePosix, WriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  const std::string old_content = ManyKeys();
  WriteFileBytes(file, old_content);

  const ChildResult child = RunInChild([&file] {
    profile_before_rename_hook = [] { raise(SIGKILL); };
    ProfileWrite(file, "s", "k7", "new");
    return 0;
  });
  EXPECT_EQ(child.status, 128 + SIGKILL) << child.output;
  EXPECT_EQ(ReadFileBytes(file), old_content);

  // The leftover temporary file does not stand in the way of the next write.
  ASSERT_TRUE(ProfileWrite(file, "s", "k7", "new"));
  EXPECT_EQ(ReadFileBytes(file), ProfileUpdate(old_content, "s", "k7", "new"));
}

TEST(ProfilePosix, ConcurrentWritersLoseNoWrite) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  constexpr int kWriters = 4;
  constexpr int kKeys = 200;
  auto key = [](int writer, int n) {
    return "w" + std::to_string(writer) + "k" + std::to_string(n);
  };

  // All writers wait on one pipe, so that they start together.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      int failures = 0;
      for (int n = 0; n < kKeys; ++n) {
        if (!ProfileWrite(file, "s", key(w, n), std::to_string(n))) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  close(gate[0]);
  close(gate[1]);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(WaitFor(pids[w]), 0) << "writer " << w;

  const std::string content = ReadFileBytes(file);
  int missing = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kKeys; ++n) {
      if (ProfileLookup(content, "s", key(w, n), "none") != std::to_string(n)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(Lines(content).size(), 1u + kWriters * kKeys);
}

// The refusals as an unprivileged user: the tests run as root, who passes
// every permission check, so the writes run in files_writer under setpriv.
class ProfileAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = geteuid() == 0;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  // Hands `path` to the user that the writer runs as.
  void GiveAway(const std::string& path) {
    if (root_) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
  }

  // Writes s/k=new into `file` as that user; returns what files_writer printed.
  std::string WriteAsUser(const std::string& file) {
    RunResult run;
    if (root_) {
      run = RunCaptured("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             VL_FILES_WRITER, file, "s", "k", "new"});
    } else {
      run = RunCaptured(VL_FILES_WRITER, {file, "s", "k", "new"});
    }
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  TempDir dir_;
  bool root_ = false;
};

TEST_F(ProfileAsUser, ReadOnlyFileIsRefusedInAWritableFolder) {
  const std::string folder = dir_.Join("own");
  const std::string file = JoinPath(folder, "vorta_lemsk.ini");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WriteFileBytes(file, "[s]\r\nk=old\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  GiveAway(folder);
  GiveAway(file);
  EXPECT_EQ(WriteAsUser(file), "Unable to write to " + file + "\n");
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=old\r\n");
}

TEST_F(ProfileAsUser, FolderWithoutNewFilesIsWrittenInPlace) {
  const std::string folder = dir_.Join("fixed");
  const std::string file = JoinPath(folder, "vorta_lemsk.ini");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WriteFileBytes(file, "[s]\r\nk=old\r\n;end\r\n");
  GiveAway(file);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const ino_t inode = StatOf(file).st_ino;

  EXPECT_EQ(WriteAsUser(file), "stored\n");
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=new\r\n;end\r\n");
  EXPECT_EQ(StatOf(file).st_ino, inode);

  const std::string missing = JoinPath(folder, "new.ini");
  EXPECT_EQ(WriteAsUser(missing), "Unable to write to " + missing + "\n");
  EXPECT_FALSE(PathExists(missing));
  chmod(folder.c_str(), 0755);
}

// --- The drive probe without drive letters ---

TEST(DrivePosix, WritableFileSystemPassesWithoutAProbeFile) {
  TempDir dir;
  EXPECT_TRUE(CanWriteToDrive(dir.Join("vorta_lemsk.ini")));
  EXPECT_TRUE(CanWriteToDrive("  " + dir.Join("a/b/c.ini")));  // nearest existing folder
  EXPECT_TRUE(CanWriteToDrive(dir.path()));
  EXPECT_TRUE(CanWriteToDrive("relative/x.ini"));  // from the current folder
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A read-only tmpfs in a private mount namespace: the writers store nothing
// and raise nothing, the readers still read.
TEST(DrivePosix, ReadOnlyFileSystemStoresNothingButReads) {
  TempDir dir;
  const std::string mount_point = dir.Join("ro");
  ASSERT_TRUE(std::filesystem::create_directory(mount_point));
  const std::string file = JoinPath(mount_point, "vorta_lemsk.ini");
  const std::string content = "[s]\r\nk=old\r\nn=7\r\n";

  const ChildResult child = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
      std::printf("%s\n", strerror(errno));
      return 77;
    }
    WriteFileBytes(file, content);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0) {
      std::printf("remount: %s\n", strerror(errno));
      return 77;
    }
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
      if (!ok) {
        std::printf("failed: %s\n", what);
        ++failures;
      }
    };
    check(!CanWriteToDrive(file), "probe false");
    check(!CanWriteToDrive(JoinPath(mount_point, "sub/x.ini")), "probe false below");
    WriteSettingText(file, "s", "k", "new");
    WriteSettingInt(file, "s", "n", 9);
    WriteSettingText(JoinPath(mount_point, "other.ini"), "s", "k", "v");
    check(ReadFileBytes(file) == content, "file unchanged");
    check(!PathExists(JoinPath(mount_point, "other.ini")), "nothing created");
    check(ReadSettingText(file, "s", "k", "d") == "old", "text read");
    check(ReadSettingInt(file, "s", "n", 0) == 7, "integer read");
    check(!ProfileWrite(file, "s", "k", "new"), "service refuses");
    return failures == 0 ? 0 : 1;
  });
  if (child.status == 77) GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << child.output;
  EXPECT_EQ(child.status, 0) << child.output;
}

TEST(UniqueNamesPosix, ColonEndsTheFolderPart) {
  TempDir dir;
  const std::string name = dir.Join("a.b:c");
  WriteFileBytes(name, "x");
  EXPECT_EQ(UniqueName(name), name + "-1");
}

}  // namespace
