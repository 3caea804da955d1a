// POSIX cases of the __Files tests: what the stand-in promises beyond
// Windows (atomic, locked, owner-only writes; refusals as another user) and
// the drive probe without drive letters.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_fault_plan.h"
#include "file_util.h"
#include "files_test_platform.h"
#include "fs.h"
#include "profile.h"
#include "profile_access.h"
#include "profile_text.h"
#include "profile_utf16.h"
#include "safe_file.h"
#include "settings.h"
#include "task_lock.h"
#include "test_support.h"

extern char** environ;

bool RunningUnderWine() { return false; }

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok;
}

const int64_t kTimeUnitsPerSecond = 1000000000;

int64_t ModifiedTime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * kTimeUnitsPerSecond + st.st_mtim.tv_nsec;
}

bool SetModifiedTime(const std::string& path, int64_t time) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(time / kTimeUnitsPerSecond),
                                     static_cast<long>(time % kTimeUnitsPerSecond)}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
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
    // Killed once the new file is on disk in the writer's own folder, with
    // the settings file's owner and mode, and before its rename.
    SetFileFaults("rename:1");
    OnFileFault([] { return raise(SIGKILL) == 0; });
    ProfileWrite(file, "s", "k7", "new");
    return 0;
  });
  EXPECT_EQ(child.status, 128 + SIGKILL) << child.output;
  EXPECT_EQ(ReadFileBytes(file), old_content);

  // The leftover does not stand in the way of the next write, which removes it.
  ASSERT_TRUE(ProfileWrite(file, "s", "k7", "new"));
  EXPECT_EQ(ReadFileBytes(file), ProfileUpdate(old_content, "s", "k7", "new"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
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

// A group holds the file's lock from its read to its write: a writer of
// another program waits for it, and neither write is lost.
TEST(ProfilePosix, AGroupHoldsTheLockFromItsReadToItsWrite) {
  TempDir dir;
  const std::string file = dir.Join("t.ini");
  WriteFileBytes(file, "[s]\r\nk=1\r\n");
  SettingsGroup group = StartSettingsGroup(file, "s");
  const int32_t k = GroupReadInt(group, "k", 0);
  std::vector<std::string> items = {VL_FILES_WRITER, file, "t", "x", "other"};
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(&item[0]);
  argv.push_back(nullptr);
  pid_t writer = 0;
  ASSERT_EQ(posix_spawn(&writer, VL_FILES_WRITER, nullptr, nullptr, argv.data(), environ), 0);
  usleep(300000);
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer did not wait";
  GroupWriteInt(group, "k", k + 1);
  FinishSettingsGroup(group);
  pid_t ended = 0;
  for (int waited = 0; waited < 1000 && (ended = waitpid(writer, &status, WNOHANG)) == 0;
       ++waited) {
    usleep(10000);
  }
  if (ended == 0) {
    kill(writer, SIGKILL);
    WaitFor(writer);
    FAIL() << "the writer still waits after the group";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=2\r\n[t]\r\nx=other\r\n");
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
    EXPECT_EQ(run.exit_code, run.output == "stored\n" ? 0 : 1) << run.output;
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

// --- The settings file in hostile places ---

// A program run of files_writer, as the unprivileged user when we are root,
// and never for longer than a few seconds.
RunResult RunSettingsHelper(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"-k", "2", "10"};
  if (geteuid() == 0) {
    command.insert(command.end(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  command.push_back(VL_FILES_WRITER);
  command.insert(command.end(), args.begin(), args.end());
  return RunCaptured("/usr/bin/timeout", command);
}

std::string Utf16(const std::string& utf8) { return Utf8ToUtf16Le(utf8); }

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The file's bytes, read under a shared lock as the settings readers do.
std::string ReadLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  flock(fd, LOCK_SH);
  const std::string content = ReadFileBytes(path);
  close(fd);
  return content;
}

// Hands `path` to the unprivileged user when we are root.
void Own(const std::string& path) {
  if (geteuid() == 0 && lchown(path.c_str(), kNobody, kNobody) != 0) {
    ADD_FAILURE() << "chown " << path;
  }
}

// One situation of the settings file "vorta_lemsk.ini" in folder "f": what
// the unprivileged user reads of s/k before and after writing s/k=new, the
// write's exit code, a file's content after, and the folder's entries after.
struct Situation {
  const char* label;
  bool needs_root;  // another user's file
  std::function<void(const std::string& folder, const std::string& file)> setup;
  std::string read_before;
  int exit_code;
  std::string read_after;
  std::string checked;  // a file of the folder whose content is compared; "" for none
  std::string content_after;
  std::vector<std::string> entries;
  // Further checks after the write, on the folder and the settings file.
  std::function<void(const std::string& folder, const std::string& file)> check;
};

constexpr char kOld[] = "[s]\r\nk=old\r\n";
constexpr char kNew[] = "[s]\r\nk=new\r\n";
constexpr char kIni[] = "vorta_lemsk.ini";

TEST(ProfileSituations, EachEndsWithTheExpectedFile) {
  auto old_file = [](const std::string& file) {
    WriteFileBytes(file, kOld);
    Own(file);
  };
  const Situation situations[] = {
      {"dangling link: the write creates its target",
       false,
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(symlink("target.ini", file.c_str()), 0);
       },
       "default",
       0,
       "new",
       "target.ini",
       kNew,
       {"target.ini", kIni},
       [](const std::string& folder, const std::string& file) {
         EXPECT_TRUE(S_ISLNK(StatOf(file).st_mode));
         EXPECT_EQ(StatOf(JoinPath(folder, "target.ini")).st_mode & 07777, 0600u);
       }},
      {"dangling link into a missing folder",
       false,
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(symlink("missing/target.ini", file.c_str()), 0);
       },
       "default",
       1,
       "default",
       "",
       "",
       {kIni},
       nullptr},
      {"link loop",
       false,
       [](const std::string& folder, const std::string& file) {
         ASSERT_EQ(symlink("loop.ini", file.c_str()), 0);
         ASSERT_EQ(symlink(kIni, JoinPath(folder, "loop.ini").c_str()), 0);
       },
       "default",
       1,
       "default",
       "",
       "",
       {"loop.ini", kIni},
       nullptr},
      {"link to a folder",
       false,
       [](const std::string& folder, const std::string& file) {
         ASSERT_TRUE(std::filesystem::create_directory(JoinPath(folder, "sub")));
         ASSERT_EQ(symlink("sub", file.c_str()), 0);
       },
       "default",
       1,
       "default",
       "",
       "",
       {"sub", kIni},
       [](const std::string& folder, const std::string&) {
         EXPECT_TRUE(std::filesystem::is_empty(JoinPath(folder, "sub")));
       }},
      {"FIFO",
       false,
       [](const std::string&, const std::string& file) {
         ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
       },
       "default",
       1,
       "default",
       "",
       "",
       {kIni},
       nullptr},
      {"leftovers of a killed writer are removed, other names stay",
       false,
       [old_file](const std::string& folder, const std::string& file) {
         old_file(file);
         for (const char* name :
              {".vorta_lemsk.ini.Ab12Cd", ".vorta_lemsk.ini.bak", ".vorta_lemsk.ini.Ab12Cde"}) {
           WriteFileBytes(JoinPath(folder, name), "[s]\r\nPassword=secret\r\n");
           Own(JoinPath(folder, name));
         }
         const std::string own = JoinPath(folder, ".vorta_lemsk.ini.zz09ZZ");
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
         WriteFileBytes(JoinPath(own, "new"), "[s]\r\nPassword=secret\r\n");
         Own(JoinPath(own, "new"));
         Own(own);
       },
       "old",
       0,
       "new",
       kIni,
       kNew,
       {".vorta_lemsk.ini.Ab12Cde", ".vorta_lemsk.ini.bak", kIni},
       nullptr},
      {"sticky folder, another user's writable file: written in place",
       true,
       [](const std::string& folder, const std::string& file) {
         WriteFileBytes(file, kOld);
         ASSERT_EQ(chmod(file.c_str(), 0666), 0);
         ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
       },
       "old",
       0,
       "new",
       kIni,
       kNew,
       {kIni},
       [](const std::string&, const std::string& file) {
         EXPECT_EQ(StatOf(file).st_uid, 0u);
         EXPECT_EQ(StatOf(file).st_mode & 07777, 0666u);
       }},
      {"another user's writable file with a hard link: owner and link stay",
       true,
       [](const std::string& folder, const std::string& file) {
         WriteFileBytes(file, kOld);
         ASSERT_EQ(chmod(file.c_str(), 0666), 0);
         ASSERT_EQ(link(file.c_str(), JoinPath(folder, "link.ini").c_str()), 0);
       },
       "old",
       0,
       "new",
       "link.ini",
       kNew,
       {"link.ini", kIni},
       [](const std::string&, const std::string& file) { EXPECT_EQ(StatOf(file).st_uid, 0u); }},
      {"own file with a hard link: the link stays",
       false,
       [old_file](const std::string& folder, const std::string& file) {
         old_file(file);
         ASSERT_EQ(link(file.c_str(), JoinPath(folder, "link.ini").c_str()), 0);
       },
       "old",
       0,
       "new",
       "link.ini",
       kNew,
       {"link.ini", kIni},
       nullptr},
      {"folder that allows no new file: written in place",
       false,
       [old_file](const std::string& folder, const std::string& file) {
         old_file(file);
         ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
       },
       "old",
       0,
       "new",
       kIni,
       kNew,
       {kIni},
       nullptr},
      {"UTF-16LE file with its mark stays UTF-16LE",
       false,
       [](const std::string&, const std::string& file) {
         WriteFileBytes(file, Utf16("[s]\r\nName=Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC\r\nk=old\r\n"));
         Own(file);
       },
       "old",
       0,
       "new",
       kIni,
       Utf16("[s]\r\nName=Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC\r\nk=new\r\n"),
       {kIni},
       [](const std::string&, const std::string& file) {
         EXPECT_EQ(RunSettingsHelper({file, "s", "Name"}).output,
                   "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC\n");
       }},
  };

  std::vector<std::string> skipped;
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.label);
    if (s.needs_root && geteuid() != 0) {
      skipped.push_back(s.label);
      continue;
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.Join("f");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string file = JoinPath(folder, kIni);
    s.setup(folder, file);

    EXPECT_EQ(RunSettingsHelper({file, "s", "k"}).output, s.read_before + "\n");
    const RunResult write = RunSettingsHelper({file, "s", "k", "new"});
    EXPECT_EQ(write.exit_code, s.exit_code) << write.output;
    EXPECT_EQ(write.output, s.exit_code == 0 ? "stored\n" : "Unable to write to " + file + "\n");
    EXPECT_EQ(RunSettingsHelper({file, "s", "k"}).output, s.read_after + "\n");
    if (!s.checked.empty()) {
      EXPECT_EQ(ReadFileBytes(JoinPath(folder, s.checked)), s.content_after);
    }
    EXPECT_EQ(EntriesOf(folder), s.entries);
    if (s.check) s.check(folder, file);
    chmod(folder.c_str(), 0755);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not root: no other user's file for " << skipped[0];
}

// Writers killed at random moments, over and over, in both kinds of write.
// The file must always read as the last or the one before, never a mix; a
// killed writer's temporary file is owner-only and gone after the next
// write. The soak script raises the number of trials (VL_KILL_TRIALS) and
// can make the changing value larger (VL_KILL_VALUE_BYTES) than the memory
// page within which an in-place write cannot be torn by a kill.
TEST(ProfileSituations, KilledWritersLeaveNoTornFile) {
  int trials = 40;
  if (const char* wanted = std::getenv("VL_KILL_TRIALS")) trials = std::atoi(wanted);
  std::string::size_type value_bytes = 1200;
  if (const char* wanted = std::getenv("VL_KILL_VALUE_BYTES")) value_bytes = std::stoul(wanted);
  // A settings file of a realistic size, with one value that grows and shrinks.
  std::string base = "; settings\r\n[s]\r\n";
  for (int i = 0; i < 60; ++i) {
    base += "k" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  }
  const std::string long_value(value_bytes, 'L');
  const std::string version_long = ProfileUpdate(base, "s", "v", long_value);
  const std::string version_short = ProfileUpdate(base, "s", "v", "short");

  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replace");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.Join("f");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = JoinPath(folder, kIni);
    WriteFileBytes(file, version_short);
    Own(folder);
    Own(file);
    if (in_place) {
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }

    unsigned seed = 12345;
    int torn = 0;
    int open_leftovers = 0;
    for (int trial = 0; trial < trials; ++trial) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
          _exit(3);
        }
        for (bool grow = true;; grow = !grow) {
          if (!ProfileWrite(file, "s", "v", grow ? long_value : "short")) _exit(4);
        }
      }
      usleep(200 + rand_r(&seed) % 3000);
      kill(pid, SIGKILL);
      const int status = WaitFor(pid);
      ASSERT_EQ(status, 128 + SIGKILL) << "writer ended by itself";

      // An in-place write that outlives its killed writer still holds the lock.
      std::string content = ReadLocked(file);
      while (!content.empty() && content.back() == ' ') content.pop_back();
      if (content != version_long && content != version_short) ++torn;
      for (const std::string& name : EntriesOf(folder)) {
        if (name == kIni) continue;
        ++open_leftovers;
        const struct stat st = StatOf(JoinPath(folder, name));
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
      }
    }
    EXPECT_EQ(torn, 0) << "of " << trials << " trials";
    if (in_place) {
      EXPECT_EQ(open_leftovers, 0);
    }
    RunInChild([&] {
      return setuid(geteuid() == 0 ? kNobody : geteuid()) == 0 &&
                     ProfileWrite(file, "s", "v", "last")
                 ? 0
                 : 1;
    });
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{kIni});
    EXPECT_EQ(ProfileLookup(ReadFileBytes(file), "s", "v", "d"), "last");
    chmod(folder.c_str(), 0755);
  }
}

// An in-place write on a full disk: refused, and the file keeps its old
// content to the last byte (a small tmpfs in a private mount namespace).
TEST(ProfileSituations, FullDiskLeavesAnInPlaceFileAsItWas) {
  TempDir dir;
  const std::string mount_point = dir.Join("full");
  ASSERT_TRUE(std::filesystem::create_directory(mount_point));
  const ChildResult child = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
      std::printf("%s\n", strerror(errno));
      return 77;
    }
    const std::string file = JoinPath(mount_point, kIni);
    const std::string old_content = std::string(kOld) + "x=" + std::string(3000, 'x') + "\r\n";
    WriteFileBytes(file, old_content);
    // A hard link sends the write in place.
    if (link(file.c_str(), JoinPath(mount_point, "link.ini").c_str()) != 0) return 2;
    const int fill = open(JoinPath(mount_point, "fill").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
    int failures = 0;
    if (ProfileWrite(file, "s", "k", std::string(20000, 'n'))) {
      std::printf("longer content stored on a full disk\n");
      ++failures;
    }
    if (ReadFileBytes(file) != old_content) {
      std::printf("file changed\n");
      ++failures;
    }
    return failures == 0 ? 0 : 1;
  });
  if (child.status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << child.output;
  EXPECT_EQ(child.status, 0) << child.output;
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
    SettingsGroup group = StartSettingsGroup(file, "s");
    check(GroupReadText(group, "k", "d") == "old", "group read");
    GroupWriteText(group, "k", "new");
    GroupWriteInt(group, "n", 9);
    FinishSettingsGroup(group);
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

// A link at the log's name, to a file or to nothing, is not written
// through: the append fails and the link's target stays as it was.
TEST(AppendLinePosix, ALinkAtTheNameIsNotFollowed) {
  TempDir dir;
  const std::string target = dir.Join("target");
  const std::string missing = dir.Join("missing");
  WriteFileBytes(target, "kept");
  for (const std::string& to : {target, missing}) {
    const std::string link = dir.Join("run.log");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(to, link);
    EXPECT_FALSE(AppendLine(link, "line")) << to;
  }
  EXPECT_EQ(ReadFileBytes(target), "kept");
  EXPECT_FALSE(PathExists(missing));
}

// A link is never taken for the file it names, and neither is a FIFO.
TEST(FileIdentityOfPosix, ALinkOrAFifoIsNoFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("file"), "x");
  std::filesystem::create_symlink(dir.Join("file"), dir.Join("link"));
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  FileIdentity id;
  EXPECT_TRUE(FileIdentityOf(dir.Join("file"), id));
  EXPECT_FALSE(FileIdentityOf(dir.Join("link"), id));
  EXPECT_FALSE(FileIdentityOf(dir.Join("fifo"), id));
}

TEST(ListFilesPosix, LinksCountAsWhatTheyNameAndAFifoAsAFile) {
  TempDir dir;
  WriteFileBytes(dir.Join("file"), "x");
  std::filesystem::create_directory(dir.Join("folder"));
  std::filesystem::create_symlink(dir.Join("file"), dir.Join("link-to-file"));
  std::filesystem::create_directory_symlink(dir.Join("folder"), dir.Join("link-to-folder"));
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  std::vector<std::string> names = ListFiles(dir.path() + kSep);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo", "file", "link-to-file"}));
}

// Only a name the system reports missing is free: a link, dangling or
// not, a FIFO and a folder take it, and the log's exclusive create meets
// each as taken too.
TEST(NameTakenPosix, AnythingAtTheNameTakesIt) {
  TempDir dir;
  WriteFileBytes(dir.Join("file"), "x");
  std::filesystem::create_directory(dir.Join("folder"));
  std::filesystem::create_symlink(dir.Join("file"), dir.Join("link"));
  std::filesystem::create_symlink(dir.Join("nowhere"), dir.Join("dangling"));
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  for (const char* name : {"file", "folder", "link", "dangling", "fifo"}) {
    EXPECT_TRUE(NameTaken(dir.Join(name))) << name;
    EXPECT_EQ(CreateNewFile(dir.Join(name)), NewFile::kExists) << name;
  }
  EXPECT_FALSE(NameTaken(dir.Join("free")));
  EXPECT_FALSE(PathExists(dir.Join("nowhere")));
  EXPECT_EQ(UniqueNamePadded(dir.Join("dangling"), 3, {""}, NameTaken), dir.Join("dangling-001"));
}

// The run's files are reached through the folder the gate opened: when the
// path is made to lead elsewhere afterwards (the folder renamed and a link
// put in its place), every operation still acts in the folder that was
// checked, and a link at a name is never followed.
TEST(DestFolderPosix, OperationsStayInTheOpenedFolder) {
  TempDir dir;
  const std::string checked = dir.Join("dest");
  const std::string elsewhere = dir.Join("elsewhere");
  std::filesystem::create_directory(checked);
  std::filesystem::create_directory(elsewhere);
  DestFolder folder;
  std::string fault;
  ASSERT_EQ(OpenDestFolder(checked + "/", true, folder, fault), FolderCheck::kOpened) << fault;
  EXPECT_EQ(folder.path, checked + "/");
  std::filesystem::rename(checked, dir.Join("moved"));
  std::filesystem::create_directory_symlink(elsewhere, checked);

  EXPECT_EQ(CreateNewFileIn(folder, "run.log"), NewFile::kCreated);
  EXPECT_EQ(CreateNewFileIn(folder, "run.log"), NewFile::kExists);
  EXPECT_TRUE(AppendToFileIn(folder, "run.log", "line\r\n"));
  EXPECT_EQ(FileSizeIn(folder, "run.log"), 6u);
  EXPECT_TRUE(FileExistsIn(folder, "run.log"));
  EXPECT_TRUE(NameTakenIn(folder, "run.log"));
  EXPECT_EQ(ReadFileBytes(dir.Join("moved/run.log")), "line\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // A link in the folder: measured as nothing, appended to never, removed
  // itself, its target untouched.
  WriteFileBytes(dir.Join("target"), "kept");
  std::filesystem::create_symlink(dir.Join("target"), dir.Join("moved/link"));
  EXPECT_EQ(FileSizeIn(folder, "link"), 0u);
  EXPECT_FALSE(AppendToFileIn(folder, "link", "x"));
  EXPECT_TRUE(FileExistsIn(folder, "link"));
  EXPECT_TRUE(RemoveFileIn(folder, "link"));
  EXPECT_EQ(ReadFileBytes(dir.Join("target")), "kept");

  EXPECT_TRUE(RemoveFileIn(folder, "run.log"));
  EXPECT_FALSE(NameTakenIn(folder, "run.log"));
  EXPECT_FALSE(RemoveFileIn(folder, "run.log"));
  std::filesystem::create_directory(dir.Join("moved/sub"));
  EXPECT_FALSE(FileExistsIn(folder, "sub"));
  EXPECT_FALSE(RemoveFileIn(folder, "sub"));
}

// The gate's answers for the folder itself; the folders above, links and
// other accounts are the program's fault table.
TEST(DestFolderPosix, TheGateNamesTheFolderAtFault) {
  TempDir dir;
  const std::string dest = dir.Join("dest") + "/";
  DestFolder folder;
  std::string fault;
  EXPECT_EQ(OpenDestFolder(dest, true, folder, fault), FolderCheck::kNotFound);
  EXPECT_EQ(fault, dest);
  EXPECT_EQ(folder.handle, -1);
  std::filesystem::create_directory(dest);
  struct Case {
    mode_t mode;
    uid_t owner;
    FolderCheck check;
    FolderCheck trusted;  // with check_rights false
  } const cases[] = {
      {0755, 0, FolderCheck::kOpened, FolderCheck::kOpened},
      {0700, getuid(), FolderCheck::kOpened, FolderCheck::kOpened},
      {0775, 0, FolderCheck::kWritableByOthers, FolderCheck::kOpened},
      {0757, 0, FolderCheck::kWritableByOthers, FolderCheck::kOpened},
      {01777, 0, FolderCheck::kWritableByOthers, FolderCheck::kOpened},
      {0755, 65534, FolderCheck::kOwnedByOther, FolderCheck::kOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner));
    ASSERT_EQ(chmod(dest.c_str(), c.mode), 0);
    ASSERT_EQ(chown(dest.c_str(), c.owner, c.owner), 0);
    EXPECT_EQ(OpenDestFolder(dest, true, folder, fault), c.check);
    EXPECT_EQ(folder.handle >= 0, c.check == FolderCheck::kOpened);
    if (c.check != FolderCheck::kOpened) {
      EXPECT_EQ(fault, dest);
    }
    EXPECT_EQ(OpenDestFolder(dest, false, folder, fault), c.trusted);
  }
  // A relative path is the current folder's.
  ASSERT_EQ(chmod(dest.c_str(), 0755), 0);
  ASSERT_EQ(chown(dest.c_str(), 0, 0), 0);
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(OpenDestFolder("dest/", true, folder, fault), FolderCheck::kOpened);
  std::filesystem::current_path(here);
  EXPECT_EQ(CreateNewFileIn(folder, "x"), NewFile::kCreated);
  EXPECT_TRUE(PathExists(dest + "x"));
}

TEST(UniqueNamesPosix, ColonEndsTheFolderPart) {
  TempDir dir;
  const std::string name = dir.Join("a.b:c");
  WriteFileBytes(name, "x");
  EXPECT_EQ(UniqueName(name), name + "-1");
}

}  // namespace

// The task lock is taken only on a regular file of this account with one
// link that others may not write; anything else is refused with the
// reason and left as it is (a hard link would otherwise have its other
// name's content replaced by the holder's text).
TEST(TaskLockTest, OnlyAFileOfItsOwnIsTakenAndARefusedOneIsUntouched) {
  TempDir dir;
  const std::string other = dir.Join("precious");
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a hard link", [&](const std::string& lock) { return ::link(other.c_str(), lock.c_str()); },
       "has another link"},
      {"a symbolic link", [&](const std::string& lock) { return ::symlink(other.c_str(), lock.c_str()); },
       "a link"},
      {"a FIFO", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0600); },
       "not a regular file"},
      {"writable by its group",
       [](const std::string& lock) {
         WriteFileBytes(lock, "1 00:00:00\n");
         return ::chmod(lock.c_str(), 0620);
       },
       "writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(other, "precious\n");
    const std::string lock = dir.Join("vorta_lemsk_t.lock");
    std::filesystem::remove(lock);
    ASSERT_EQ(c.make(lock), 0);
    TaskLock held;
    std::string holder = "42 01:02:03\n";
    std::string reason;
    EXPECT_EQ(TakeTaskLock(lock, holder, held, &reason), TaskLockResult::kFailed);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(ReadFileBytes(other), "precious\n");
  }
  const std::string own = dir.Join("own.lock");
  TaskLock held;
  std::string holder = "42 01:02:03\n";
  EXPECT_EQ(TakeTaskLock(own, holder, held), TaskLockResult::kTaken);
  EXPECT_EQ(ReadFileBytes(own), "42 01:02:03\n");
}
