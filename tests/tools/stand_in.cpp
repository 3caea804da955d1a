// A stand-in for gbak and the archiver in black-box tests.
//
// P is this executable's full path. Every call appends its arguments, joined
// with "|", as one line to P.calls. P.mode holds the mode (first word; no
// file means "write"):
//   write  write the output file        empty  create the output file empty
//   none   write nothing                fail   write, then exit with code 3
//   slow   sleep one second, then write
// With "-b" or "-c" (gbak -b DB OUT, gbak -c BACKUP OUT) the output file is
// the second argument after the switch and gets "stand-in output\n"; with
// "-c" it gets the bytes of BACKUP instead when BACKUP exists. Otherwise
// (archiver ARCHIVE FILE) the output is the first argument, and FILE as
// given is appended to it as a line. Each call also prints
// "stand-in: " and the arguments joined with " " to standard output.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "self.h"

namespace {

std::string Join(const std::vector<std::string>& items, const std::string& glue) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += glue;
    joined += items[i];
  }
  return joined;
}

std::string ReadMode(const std::string& path) {
  std::ifstream in(path);
  std::string mode;
  if (!(in >> mode)) return "write";
  return mode;
}

bool ReadAll(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  bytes = content.str();
  return true;
}

void WriteOutput(const std::vector<std::string>& args, bool empty) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-b" && args[i] != "-c") continue;
    if (i + 2 >= args.size()) return;
    std::string bytes = "stand-in output\n";
    if (args[i] == "-c") ReadAll(args[i + 1], bytes);
    std::ofstream out(args[i + 2], std::ios::binary | std::ios::trunc);
    if (!empty) out << bytes;
    return;
  }
  if (args.empty()) return;
  if (empty) {
    std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
    return;
  }
  std::ofstream out(args[0], std::ios::binary | std::ios::app);
  out << (args.size() > 1 ? args[1] : std::string()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = SelfPath();
  const std::vector<std::string> args = SelfArguments(argc, argv);
  {
    std::ofstream calls(self + ".calls", std::ios::binary | std::ios::app);
    calls << Join(args, "|") << "\n";
  }
  std::cout << "stand-in: " << Join(args, " ") << std::endl;

  const std::string mode = ReadMode(self + ".mode");
  if (mode == "none") return 0;
  if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
  WriteOutput(args, mode == "empty");
  return mode == "fail" ? 3 : 0;
}
