// Stores one settings value with WriteSettingText and prints "stored" or the
// error it raised, for the tests that must write as another user.
#include <cstdio>
#include <exception>

#include "settings.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: files_writer FILE SECTION KEY VALUE\n");
    return 2;
  }
  try {
    WriteSettingText(argv[1], argv[2], argv[3], argv[4]);
    std::printf("stored\n");
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
  }
  return 0;
}
