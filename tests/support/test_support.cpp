/*
 * Builds the platform-neutral helpers on the few calls that each platform supplies. RunCaptured
 * sends RunToFile's output to a file in a TempDir and reads it back before the folder goes, while
 * ProcessesLeft reads pids through Lines and polls ProcessRunning until none is left or time is
 * up.
 */
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

std::string JoinPath(const std::string& dir, const std::string& name) {
  // With '/' as kSep, "a" and "a/" both give "a/b" for the name "b".
  if (!dir.empty() && dir.back() == kSep) return dir + name;
  return dir + kSep + name;
}

std::string ReadFileBytes(const std::string& path) {
  // A file that can't be opened yields an empty string, not an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

void CopyExecutable(const std::string& from, const std::string& to) {
  fs::copy_file(fs::path(from), fs::path(to), fs::copy_options::overwrite_existing);
  // A failed copy throws, but a failure to add the permissions is ignored.
  std::error_code ec;
  fs::permissions(fs::path(to), fs::perms::owner_all, fs::perm_options::add, ec);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without a filesystem_error, which must not leave a
  // destructor.
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

RunResult RunCaptured(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
  TempDir scratch;
  RunResult result;
  const std::string out = scratch.Join("output.txt");
  result.exit_code = RunToFile(program, args, input, out);
  result.output = ReadFileBytes(out);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    // "a\r\n\r\nb" gives "a", "" and "b".
    if (ch == '\r') continue;
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(ch);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<long> ProcessesLeft(const std::string& pids) {
  std::vector<long> listed;
  for (const std::string& line : Lines(ReadFileBytes(pids))) {
    // std::stol throws on a line that doesn't start with a number.
    if (!line.empty()) listed.push_back(std::stol(line));
  }
  std::vector<long> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    // Rebuilt each round, so the result holds only pids seen running in the last one.
    left.clear();
    for (const long pid : listed) {
      if (ProcessRunning(pid)) left.push_back(pid);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return left;
}
