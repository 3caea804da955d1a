#include "held_lines.h"

#include <cstdint>

#include "platform.h"

namespace {

void WriteText(std::FILE* file, const std::string& text) {
  const uint64_t size = text.size();
  std::fwrite(&size, sizeof size, 1, file);
  std::fwrite(text.data(), 1, text.size(), file);
}

bool ReadText(std::FILE* file, std::string& text) {
  uint64_t size = 0;
  if (std::fread(&size, sizeof size, 1, file) != 1) return false;
  text.resize(static_cast<size_t>(size));
  return std::fread(&text[0], 1, text.size(), file) == text.size();
}

}  // namespace

HeldLines::~HeldLines() {
  if (spill != nullptr) std::fclose(spill);
}

void HoldLine(HeldLines& held, const std::string& console_text, const std::string& log_text) {
  if (held.spill == nullptr && !held.spill_failed &&
      held.memory_bytes + console_text.size() + log_text.size() > kHeldInMemory) {
    held.spill = OpenScratchFile();
    // Without a scratch file the lines stay in memory: losing them would
    // be worse than the memory they take.
    held.spill_failed = held.spill == nullptr;
  }
  if (held.spill != nullptr) {
    WriteText(held.spill, console_text);
    WriteText(held.spill, log_text);
    return;
  }
  held.memory_bytes += console_text.size() + log_text.size();
  held.memory.emplace_back(console_text, log_text);
}

void ReleaseHeldLines(HeldLines& held,
                      const std::function<void(const std::string&, const std::string&)>& out) {
  for (const auto& line : held.memory) out(line.first, line.second);
  held.memory.clear();
  held.memory_bytes = 0;
  if (held.spill == nullptr) return;
  std::rewind(held.spill);
  std::string console_text, log_text;
  while (ReadText(held.spill, console_text) && ReadText(held.spill, log_text)) {
    out(console_text, log_text);
  }
  std::fclose(held.spill);
  held.spill = nullptr;
}
