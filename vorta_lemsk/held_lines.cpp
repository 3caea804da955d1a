#include "held_lines.h"

#include <cstdint>

#include "platform.h"

namespace {

void AppendText(std::string& bytes, const std::string& text) {
  const uint64_t size = text.size();
  bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
  bytes += text;
}

bool ReadText(std::FILE* file, std::string& text) {
  uint64_t size = 0;
  if (std::fread(&size, sizeof size, 1, file) != 1) return false;
  text.resize(static_cast<size_t>(size));
  return std::fread(&text[0], 1, text.size(), file) == text.size();
}

// Moves the lines in memory to the end of the scratch file in one write.
// Returns false, with the lines still in memory, when that fails.
bool Spill(HeldLines& held) {
  std::string bytes;
  bytes.reserve(held.memory_bytes + held.memory.size() * 2 * sizeof(uint64_t));
  for (const auto& line : held.memory) {
    AppendText(bytes, line.first);
    AppendText(bytes, line.second);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), held.spill) != bytes.size() ||
      std::fflush(held.spill) != 0) {
    return false;
  }
  held.spilled_lines += held.memory.size();
  held.memory.clear();
  held.memory_bytes = 0;
  return true;
}

}  // namespace

HeldLines::~HeldLines() {
  if (spill != nullptr) std::fclose(spill);
}

void HoldLine(HeldLines& held, const std::string& console_text, const std::string& log_text) {
  held.memory_bytes += console_text.size() + log_text.size();
  held.memory.emplace_back(console_text, log_text);
  if (held.spill_failed || held.memory_bytes <= kHeldInMemory) return;
  if (held.spill == nullptr) held.spill = OpenScratchFile();
  // Without a scratch file that takes them, the lines stay in memory:
  // losing them would be worse than the memory they take.
  held.spill_failed = held.spill == nullptr || !Spill(held);
}

void ReleaseHeldLines(HeldLines& held,
                      const std::function<void(const std::string&, const std::string&)>& out) {
  if (held.spill != nullptr) {
    std::rewind(held.spill);
    std::string console_text, log_text;
    // Only whole spills count: a failed one left nothing that is read.
    for (size_t i = 0; i < held.spilled_lines && ReadText(held.spill, console_text) &&
                       ReadText(held.spill, log_text);
         ++i) {
      out(console_text, log_text);
    }
    std::fclose(held.spill);
    held.spill = nullptr;
    held.spilled_lines = 0;
  }
  for (const auto& line : held.memory) out(line.first, line.second);
  held.memory.clear();
  held.memory_bytes = 0;
}
