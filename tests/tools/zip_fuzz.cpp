// Mutates good archives for a given time and adds a file to each: the
// writer must refuse an archive it cannot continue and leave it byte for
// byte, and an archive that unzip -t and Python's zipfile read before the
// addition they must read after it, with its entries and the new one.
// Run by bench/zip_fuzz, built with the sanitizers there.
//   zip_fuzz SECONDS FOLDER CHECK [SEED]
// FOLDER holds the good archives (*.zip), the files "one.txt", "two.txt"
// and "new.txt"; the writer's own archives of the first two, plain and
// with ZIP64 records, are made there first. CHECK is zip_check.py. Prints the counts; exits 1 at
// the first fault, the archive before the addition kept as FOLDER/fault-before.zip.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs.h"
#include "zip_writer.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entries both readers find in `archive`; false when either finds
// fault with it.
bool Readable(const std::string& check, const std::string& archive,
              std::vector<std::string>& names) {
  names.clear();
  const std::string command = "python3 '" + check + "' --names '" + archive + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return status == 0;
}

// Values that sit at the edges of what a field may hold.
const uint32_t kEdges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};

// One change to `bytes`: a bit, a byte, a field near a signature set to an
// edge or moved by one, a cut, bytes added, a stretch copied elsewhere.
void Mutate(std::string& bytes, std::mt19937& random) {
  if (bytes.empty()) {
    bytes += static_cast<char>(random());
    return;
  }
  const auto pick = [&random](size_t below) {
    return below == 0 ? size_t{0} : static_cast<size_t>(random() % below);
  };
  switch (random() % 7) {
    case 0:
      bytes[pick(bytes.size())] ^= static_cast<char>(1u << (random() % 8));
      break;
    case 1:
      bytes[pick(bytes.size())] = static_cast<char>(random());
      break;
    case 2:
    case 3: {
      // A field of a record: at some offset after a "PK" signature.
      std::vector<size_t> signatures;
      for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K') signatures.push_back(i);
      }
      if (signatures.empty()) break;
      const size_t at = signatures[pick(signatures.size())] + 4 + pick(52);
      const int width = random() % 2 == 0 ? 2 : 4;
      if (at + static_cast<size_t>(width) > bytes.size()) break;
      uint32_t value = 0;
      for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
      const uint32_t choices[] = {kEdges[pick(sizeof kEdges / sizeof kEdges[0])],
                                  value + 1,
                                  value - 1,
                                  value + 22,
                                  value - 22,
                                  value * 2};
      value = choices[pick(6)];
      for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
      break;
    }
    case 4:
      bytes.resize(pick(bytes.size()));
      break;
    case 5: {
      const size_t length = 1 + pick(64);
      std::string added;
      for (size_t i = 0; i < length; ++i) added += static_cast<char>(random());
      bytes.insert(pick(bytes.size() + 1), added);
      break;
    }
    default: {
      const size_t from = pick(bytes.size());
      const size_t length = 1 + pick(std::min<size_t>(bytes.size() - from, 200));
      bytes.insert(pick(bytes.size() + 1), bytes.substr(from, length));
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "zip_fuzz SECONDS FOLDER CHECK [SEED]\n";
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const std::string folder_path = std::string(argv[2]) + "/";
  const std::string check = argv[3];
  std::mt19937 random(argc > 4 ? static_cast<uint32_t>(std::atoll(argv[4])) : 1u);
  DestFolder folder;
  folder.path = folder_path;
  ZipOptions options;
  options.threads = 2;
  options.chunk_size = 4096;
  ZipOptions zip64 = options;
  zip64.force_zip64 = true;
  for (const char* file : {"one.txt", "two.txt"}) {
    if (!AddFileToZip(folder, "ours.zip", file, file, options, ZipHooks()).ok ||
        !AddFileToZip(folder, "ours64.zip", file, file, zip64, ZipHooks()).ok) {
      std::cerr << "the writer's own archives could not be made\n";
      return 2;
    }
  }
  std::vector<std::string> seeds;
  for (const std::string& name : ListFiles(folder_path)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
        name.rfind("case", 0) != 0 && name.rfind("fault", 0) != 0) {
      seeds.push_back(ReadAll(folder_path + name));
    }
  }
  if (seeds.empty()) {
    std::cerr << "no archives in " << folder_path << "\n";
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  uint64_t tries = 0, refused = 0, added = 0, readable = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++tries;
    std::string bytes = seeds[random() % seeds.size()];
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) Mutate(bytes, random);
    WriteAll(folder_path + "case.zip", bytes);
    const ZipResult result =
        AddFileToZip(folder, "case.zip", "new.txt", "new.txt", options, ZipHooks());
    const std::string after = ReadAll(folder_path + "case.zip");
    if (FileExists(folder_path + "case.zip.journal")) {
      WriteAll(folder_path + "fault-before.zip", bytes);
      std::cerr << "a journal left behind\n";
      return 1;
    }
    if (!result.ok) {
      ++refused;
      if (after != bytes) {
        WriteAll(folder_path + "fault-before.zip", bytes);
        std::cerr << "refused (" << result.reason << ") and changed\n";
        return 1;
      }
      continue;
    }
    ++added;
    WriteAll(folder_path + "case-before.zip", bytes);
    std::vector<std::string> before_names, after_names;
    if (!Readable(check, folder_path + "case-before.zip", before_names)) continue;
    ++readable;
    before_names.push_back("new.txt");
    if (!Readable(check, folder_path + "case.zip", after_names) || after_names != before_names) {
      WriteAll(folder_path + "fault-before.zip", bytes);
      std::cerr << "a readable archive made unreadable, or its entries changed\n";
      return 1;
    }
  }
  std::cout << "tries " << tries << ", refused " << refused << ", added " << added
            << " (readable before: " << readable << ")\n";
  return 0;
}
