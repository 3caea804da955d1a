// Helpers for the tests: temporary folders, whole-file reads and writes,
// and running a built program with its output captured.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The platform's folder separator in paths the tests form.
extern const char kSep;

// A path the build hands over (a host path, /work/...) as this platform
// sees it: under Wine on drive Z:, unchanged on POSIX.
std::string FromBuildPath(const std::string& path);
// The built program and the stand-in tool, as paths of this platform.
std::string ProgramPath();
std::string StandInPath();
// The program built with the fault seam's plan from VL_FAIL (vorta_lemsk_faults).
std::string FaultsProgramPath();

// Sets the environment variable `name` of this process, which the programs
// it starts inherit, to `value` until the object goes; then it is unset.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};
// The name an executable file gets on this platform: "name.exe" or "name".
std::string ExeName(const std::string& name);

// Joins a folder and a name with kSep.
std::string JoinPath(const std::string& dir, const std::string& name);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// Makes a file read-only as its owner would: no write bits (POSIX), the
// read-only attribute (Windows).
void MakeReadOnly(const std::string& path);
// Copies a file, keeping it executable.
void CopyExecutable(const std::string& from, const std::string& to);

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error, as written
};

// How long a program that a test runs may take before it is ended.
constexpr std::chrono::seconds kRunTimeLimit{120};
// RunToFile's result for a program that overran kRunTimeLimit.
constexpr int kTimedOut = -2;

// Where RunToFile starts a program, beyond its arguments.
struct RunOptions {
  std::string work_dir;     // "" for the test's own folder
  std::string path_prefix;  // POSIX: a folder put in front of PATH
  // The bound of RunToFile; a program that reads gigabytes gets a longer one.
  std::chrono::seconds time_limit = kRunTimeLimit;
};

// Runs `program` with `args`, each given whole (Windows: quoted by the C
// runtime's rules), standard input from `input`, and standard output and
// error written to `output_path`.
// Returns the exit code (POSIX: 128 + the signal's number for a killed
// program), -1 when the program could not be started, or kTimedOut when it
// was ended after its time limit (with its tools).
int RunToFile(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& output_path,
              const RunOptions& options = RunOptions());
// Runs `program` with `args` and no input, its standard output and error
// into a pipe that is read until `until` has come and then closed, so that
// the program's further output fails. Returns its exit code as RunToFile
// does, and what was read.
RunResult RunClosingOutputAfter(const std::string& program, const std::vector<std::string>& args,
                                const std::string& until);
// RunToFile with the output captured.
RunResult RunCaptured(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = std::string());

// POSIX tests only: the screen of a terminal `columns` x `rows` after it was
// sent `bytes`, by a terminal emulator model: its rows without trailing
// blanks, then "cursor X Y" for the cursor's cell.
std::vector<std::string> TerminalScreen(const std::string& bytes, int columns, int rows);

// Splits text at "\n" after dropping every "\r"; no empty item after a final line end.
std::vector<std::string> Lines(const std::string& text);

// Returns true while the process `pid` runs (POSIX: not yet a zombie).
bool ProcessRunning(long pid);
// Waits at most 20 seconds for every process whose pid the file `pids`
// lists, one a line (the stand-in's "pid" mode), to be gone; returns the
// pids still there then. A missing file lists none.
std::vector<long> ProcessesLeft(const std::string& pids);

// One row of a test's table: a `Case` as its defaults leave it, then the
// fields that `set` gives by name.
template <typename Case, typename Set>
Case Row(const char* name, Set set) {
  Case row;
  row.name = name;
  set(row);
  return row;
}
