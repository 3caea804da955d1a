// Stores one settings value with WriteSettingText and prints "stored", or
// prints the error it raised and ends with exit code 1 as the program does;
// without a value, prints what ReadSettingText reads (default "default").
// For the tests that must use the settings file as another user or under a
// time limit.
#include <cstdio>
#include <exception>

#include "settings.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: files_writer FILE SECTION KEY [VALUE]\n");
    return 2;
  }
  try {
    if (argc == 4) {
      std::printf("%s\n", ReadSettingText(argv[1], argv[2], argv[3], "default").c_str());
    } else {
      WriteSettingText(argv[1], argv[2], argv[3], argv[4]);
      std::printf("stored\n");
    }
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  return 0;
}
