// Runs the drive probe on one path over and over for a number of seconds
// and writes "PROBES FAILED" to a result file, for the tests that probe one
// drive from several processes at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "file_util.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: files_prober PATH SECONDS RESULT_FILE\n");
    return 2;
  }
  // Bounded whatever the caller asks, so that a forgotten prober ends.
  const double seconds = std::atof(argv[2]);
  if (!(seconds > 0 && seconds <= 30)) {
    std::fprintf(stderr, "files_prober: SECONDS must lie in (0, 30]\n");
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long probes = 0;
  long failed = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++probes;
    if (!CanWriteToDrive(argv[1])) ++failed;
  }
  std::FILE* result = std::fopen(argv[3], "w");
  if (result == nullptr) return 1;
  std::fprintf(result, "%ld %ld\n", probes, failed);
  return std::fclose(result) == 0 ? 0 : 1;
}
