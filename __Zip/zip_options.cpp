/*
 * Clamps a requested thread count and defines two reason texts.
 */
#include "zip_options.h"

#include <algorithm>
#include <thread>

const char* const kZipStopped = "stopped";
const char* const kZipNoThread = "cannot start a thread";

int ZipThreadCount(int requested) {
  int threads = requested;
  // May yield 0, which becomes 1 below.
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(std::max(threads, 1), 16);
}
