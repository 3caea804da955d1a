// Report lines held back while another step's lines go out: in memory up
// to a fixed bound, the rest in a scratch file, none lost or reordered.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The bytes of held lines kept in memory; more go to the scratch file.
constexpr size_t kHeldInMemory = 1 << 20;

// Lines held in their order, each with its console and its log text.
struct HeldLines {
  HeldLines() = default;
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  ~HeldLines();

  std::vector<std::pair<std::string, std::string>> memory;
  size_t memory_bytes = 0;
  // Held lines go to the scratch file in batches, whenever memory is full;
  // the lines in memory come after those in the file.
  std::FILE* spill = nullptr;
  size_t spilled_lines = 0;   // whole lines in the file
  bool spill_failed = false;  // no file, or a write failed: memory takes the rest
};

// Holds a line back behind the ones held before.
void HoldLine(HeldLines& held, const std::string& console_text, const std::string& log_text);
// Hands every held line to `out` in its order and empties `held`.
void ReleaseHeldLines(HeldLines& held,
                      const std::function<void(const std::string&, const std::string&)>& out);
