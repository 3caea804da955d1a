// A stand-in for gbak and the archiver in black-box tests.
//
// P is this executable's full path. Every call appends its arguments, joined
// with "|", as one line to P.calls, and what its environment holds of
// ISC_PASSWORD ("ISC_PASSWORD=VALUE", or "no ISC_PASSWORD") as one line to
// P.env. P.mode holds the mode (no file means
// "write"): a word MODE for every call, or KIND:MODE for one kind of call
// only, KIND being b (gbak -b), c (gbak -c), zip (every archiver call) or
// zipN (the Nth archiver call of this stand-in, counted in P.calls); later
// words win.
// Modes joined with "+" (sleep300+noisy) all apply.
//   write  write the output file        empty  create the output file empty
//   none   write nothing                fail   write, then exit with code 3
//   slow   sleep one second, then write
//   sleepMS  sleep MS milliseconds, then write (e.g. sleep300)
//   growMS   append MS/100 pieces of 100 KiB to the output, one every 100 ms,
//            as a tool writing a large file would, then write
//   aside    with growMS: grow a working copy OUT.~work beside the output
//            instead and put it in the output's place at the end, as an
//            archiver does
//   failN  write, then exit with code N (e.g. fail1; fail3221225477 for
//          Windows' 0xC0000005)
//   ask    read standard input to its end first, as a tool asking a
//          question would; a console would keep it waiting
//   noisy  write, and print a line to standard error and a last line
//          without a line end to standard output
//   cwd    write, and print the folder it was started in
//   restore-exists  write, and create OUT.gdb beside the output as well
//   lock-backup     write, then put a folder in BACKUP's place (gbak -c), so
//                   that the backup file cannot be deleted
//   childMS  leave a child behind that writes lines to the shared standard
//            output for MS milliseconds or until a write fails, then notes
//            which in OUT.child ("time over" or "write failed")
//   line1m   print one line of exactly 1 MiB
//   printN   print N numbered lines of 100 characters ("stand-in: line ...")
//   termparent, killparent   first write "partial" to OUT, then end the
//            program that started the tool: SIGTERM or SIGKILL (POSIX);
//            Ctrl+Break or TerminateProcess (Windows)
//   group    first write "partial" to OUT (gbak calls), then leave a child
//            that sleeps 60 s, and note both pids, one a line, in P.pids, so
//            that a test can see whether anything of the tool is left
//   setsid, daemon   leave a child in a session of its own that sleeps 60 s
//            and notes its pid in P.pids; "daemon" through a second fork
//            whose parent ends at once (POSIX; Windows: a plain child)
//   mark     note "ended" in OUT.end just before a normal end
//   pid      note its pid in P.pids first, so that a test can wait for its end
//   nestlog  when adding a file whose name ends in ".log" to an archive,
//            first run the program named in P.nest (its path and its
//            arguments, one a line) and wait for it; P.nest is taken away
//            before, so that it runs once
// With "-b" or "-c" (gbak -b DB OUT, gbak -c BACKUP OUT) the output file is
// the second argument after the switch and gets "stand-in output\n"; with
// "-c" it gets the bytes of BACKUP instead when BACKUP exists. Otherwise
// (archiver ARCHIVE FILE) the output is the first argument, and FILE as
// given, without a leading "./", is appended to it as a line. Each call also prints
// "stand-in: " and the arguments joined with " " to standard output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The kind of call: "b", "c" or "zip".
std::string Kind(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "-b") return "b";
    if (arg == "-c") return "c";
  }
  return "zip";
}

// How many archiver calls P.calls holds, this one included.
int ArchiverCalls(const std::string& calls_path) {
  std::ifstream in(calls_path, std::ios::binary);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string items = "|" + line + "|";
    if (items.find("|-b|") == std::string::npos && items.find("|-c|") == std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::string ReadMode(const std::string& path, const std::vector<std::string>& kinds) {
  std::ifstream in(path);
  std::string mode = "write";
  for (std::string word; in >> word;) {
    const auto colon = word.find(':');
    if (colon == std::string::npos) {
      mode = word;
    } else if (std::find(kinds.begin(), kinds.end(), word.substr(0, colon)) != kinds.end()) {
      mode = word.substr(colon + 1);
    }
  }
  return mode;
}

// The file gbak is to write (second argument after its switch), or "".
std::string GbakOutput(const std::vector<std::string>& args, std::string& input) {
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == "-b" || args[i] == "-c") {
      input = args[i + 1];
      return args[i + 2];
    }
  }
  return std::string();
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
  // The entry's name, as an archiver stores "./NAME": NAME.
  std::string entry = args.size() > 1 ? args[1] : std::string();
  if (entry.compare(0, 2, "./") == 0) entry.erase(0, 2);
  std::ofstream out(args[0], std::ios::binary | std::ios::app);
  out << entry << "\n";
}

// Lets the output file, or a working copy of it, grow for about `ms`
// milliseconds: ms/100 pieces of 100 KiB, one every 100 ms.
void Grow(const std::vector<std::string>& args, int ms, bool aside) {
  std::string input;
  std::string output = GbakOutput(args, input);
  if (output.empty() && !args.empty()) output = args[0];
  if (output.empty()) return;
  std::string grown = output;
  std::error_code ec;
  if (aside) {
    grown = output + ".~work";
    std::filesystem::copy_file(output, grown, ec);
  }
  const std::string chunk(100 * 1024, 'x');
  // A count of pieces, not a span of time: the file ends at the same size
  // however busy the machine is.
  for (int piece = 0; piece < ms / 100; ++piece) {
    std::ofstream(grown, std::ios::binary | std::ios::app) << chunk;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (aside) std::filesystem::rename(grown, output, ec);
}

const char* const kBackgroundWriter = "--background-writer";
const char* const kSleeper = "--sleeper";

// Appends this process's id as a line to `path`.
void NotePid(const std::string& path) {
  std::ofstream(path, std::ios::binary | std::ios::app) << SelfPid() << "\n";
}

// The child of the "child" mode: writes lines to its standard output until
// `ms` have passed or a write fails, then notes which in `marker`.
int WriteInBackground(int ms, const std::string& marker) {
  IgnoreBrokenPipe();
  const std::string line = "stand-in child: " + std::string(60, '.') + "\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool failed = false;
  while (!failed && std::chrono::steady_clock::now() < end) {
    failed = !WriteStdout(line);
  }
  std::ofstream(marker, std::ios::binary) << (failed ? "write failed\n" : "time over\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = SelfPath();
  const std::vector<std::string> args = SelfArguments(argc, argv);
  if (args.size() == 3 && args[0] == kBackgroundWriter) {
    return WriteInBackground(std::atoi(args[1].c_str()), args[2]);
  }
  if (args.size() == 2 && args[0] == kSleeper) {
    NotePid(args[1]);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  {
    std::ofstream calls(self + ".calls", std::ios::binary | std::ios::app);
    calls << Join(args, "|") << "\n";
    const char* password = std::getenv("ISC_PASSWORD");
    std::ofstream env(self + ".env", std::ios::binary | std::ios::app);
    env << (password != nullptr ? "ISC_PASSWORD=" + std::string(password) : "no ISC_PASSWORD")
        << "\n";
  }
  std::cout << "stand-in: " << Join(args, " ") << std::endl;

  std::vector<std::string> kinds = {Kind(args)};
  if (kinds[0] == "zip") kinds.push_back("zip" + std::to_string(ArchiverCalls(self + ".calls")));
  const std::string modes = ReadMode(self + ".mode", kinds);
  // The first of the joined modes decides the output; the others add to it.
  const std::string mode = modes.substr(0, modes.find('+'));
  const auto has = [&modes](const std::string& word) {
    return ("+" + modes + "+").find("+" + word + "+") != std::string::npos;
  };
  if (has("pid")) NotePid(self + ".pids");
  if (has("group")) {
    std::string input;
    const std::string output = GbakOutput(args, input);
    if (!output.empty()) std::ofstream(output, std::ios::binary) << "partial\n";
    NotePid(self + ".pids");
    StartBackgroundCopy({kSleeper, self + ".pids"});
  }
  if (has("setsid") || has("daemon")) {
    StartDetachedCopy({kSleeper, self + ".pids"}, has("daemon"));
    // Its pid is noted before this tool ends, so that a test sees it.
    std::string noted;
    for (int i = 0; i < 500 && (!ReadAll(self + ".pids", noted) || noted.empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const auto sleep_at = modes.find("sleep");
  if (sleep_at != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(modes.c_str() + sleep_at + 5)));
  }
  std::string unused_input;
  std::string target = GbakOutput(args, unused_input);
  if (target.empty() && !args.empty()) target = args[0];
  if (has("termparent") || has("killparent")) {
    // What a tool cut short leaves: a partial file.
    std::ofstream(target, std::ios::binary) << "partial\n";
    EndParent(has("killparent"));
  }
  const auto child_at = modes.find("child");
  if (child_at != std::string::npos) {
    StartBackgroundCopy({kBackgroundWriter, std::to_string(std::atoi(modes.c_str() + child_at + 5)),
                         target + ".child"});
  }
  if (has("line1m")) std::cout << std::string(1 << 20, 'x') << "\n" << std::flush;
  const auto print_at = modes.find("print");
  if (print_at != std::string::npos) {
    const int count = std::atoi(modes.c_str() + print_at + 5);
    char number[32];
    for (int i = 1; i <= count; ++i) {
      std::snprintf(number, sizeof number, "stand-in: line %06d ", i);
      std::cout << number << std::string(78, '.') << "\n";
    }
    std::cout << std::flush;
  }
  const auto grow_at = modes.find("grow");
  if (grow_at != std::string::npos) {
    Grow(args, std::atoi(modes.c_str() + grow_at + 4), has("aside"));
  }
  const std::string nest = self + ".nest";
  if (has("nestlog") && args.size() > 1 && args[1].size() > 4 &&
      args[1].compare(args[1].size() - 4, 4, ".log") == 0 && std::filesystem::exists(nest)) {
    std::vector<std::string> items;
    {
      std::ifstream in(nest, std::ios::binary);
      for (std::string item; std::getline(in, item);) items.push_back(item);
    }
    std::filesystem::remove(nest);
    RunProgram(items);
  }
  if (mode == "none") return 0;
  if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
  if (mode == "ask") {
    std::cout << "Press return to go on" << std::endl;
    std::string answer;
    std::getline(std::cin, answer);
  }
  if (has("noisy")) {
    std::cerr << "stand-in: to standard error" << std::endl;
    std::cout << "stand-in: last line" << std::flush;
  }
  if (mode == "cwd") std::cout << std::filesystem::current_path().string() << std::endl;
  WriteOutput(args, mode == "empty");
  std::string input;
  const std::string output = GbakOutput(args, input);
  if (mode == "restore-exists" && !output.empty()) {
    std::ofstream(output + ".gdb", std::ios::binary) << "an older database\n";
  }
  if (mode == "lock-backup" && !input.empty()) {
    std::error_code ec;
    std::filesystem::remove(input, ec);
    std::filesystem::create_directory(input, ec);
    std::ofstream(input + "/keep", std::ios::binary) << "x";
  }
  if (has("mark")) std::ofstream(target + ".end", std::ios::binary) << "ended\n";
  if (mode == "fail") return 3;
  // Exit codes of 32 bits, such as Windows' status codes (fail3221225477).
  if (mode.rfind("fail", 0) == 0) {
    return static_cast<int>(static_cast<uint32_t>(std::strtoul(mode.c_str() + 4, nullptr, 10)));
  }
  return 0;
}
