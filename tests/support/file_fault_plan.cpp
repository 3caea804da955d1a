/*
 * Decides, from a plan given as text, which file operations fail. SetFileFaults turns the text
 * into rules, and the file layer then asks FileFaultNow at an operation, which counts it against
 * the rules and answers whether it fails. The plan, its counts, the callback and the wait divisor
 * are process-wide and have no lock.
 */
#include "file_fault_plan.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "file_fault.h"

namespace {

struct FaultRule {
  FileOp op = FileOp::kWrite;
  unsigned long nth = 0;
  bool and_later = false;
  std::string suffix;
  unsigned long seen = 0;
};

bool (*g_on_fault)() = nullptr;
uint32_t g_wait_divisor = 1;

// Built on first use, so the plan exists even if it is asked for while other files' globals are
// still being set up.
std::vector<FaultRule>& Plan() {
  static std::vector<FaultRule> plan;
  return plan;
}

// "append:3+:.log" is cut at the first colon, then at the second: the count "3+" loses its plus
// and becomes 3 with and_later set. An unknown operation or a count of 0 gives false, and the rule
// may then be half filled.
bool ParseRule(const std::string& text, FaultRule& rule) {
  const std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string op = text.substr(0, colon);
  if (op == "write") {
    rule.op = FileOp::kWrite;
  } else if (op == "append") {
    rule.op = FileOp::kAppend;
  } else if (op == "rename") {
    rule.op = FileOp::kRename;
  } else if (op == "delete") {
    rule.op = FileOp::kDelete;
  } else if (op == "sync") {
    rule.op = FileOp::kSync;
  } else if (op == "truncate") {
    rule.op = FileOp::kTruncate;
  } else if (op == "read") {
    rule.op = FileOp::kRead;
  } else {
    return false;
  }
  std::string count = text.substr(colon + 1);
  const std::string::size_type second = count.find(':');
  if (second != std::string::npos) {
    rule.suffix = count.substr(second + 1);
    count.resize(second);
  }
  if (!count.empty() && count.back() == '+') {
    rule.and_later = true;
    count.pop_back();
  }
  rule.nth = std::strtoul(count.c_str(), nullptr, 10);
  return rule.nth > 0;
}

}  // namespace

// The callback of OnFileFault is not reset here; it stays until it is replaced. A rule that does
// not parse is passed over.
void SetFileFaults(const std::string& plan) {
  Plan().clear();
  g_wait_divisor = 1;
  std::string::size_type start = 0;
  while (start < plan.size()) {
    std::string::size_type end = plan.find(',', start);
    if (end == std::string::npos) end = plan.size();
    const std::string text = plan.substr(start, end - start);
    FaultRule rule;
    // "wait:0", or "wait:" without a number, counts as 1, which keeps FileWaitMs from dividing by
    // zero.
    if (text.compare(0, 5, "wait:") == 0) {
      g_wait_divisor =
          static_cast<uint32_t>(std::max(1ul, std::strtoul(text.c_str() + 5, nullptr, 10)));
    } else if (ParseRule(text, rule)) {
      Plan().push_back(rule);
    }
    start = end + 1;
  }
}

void OnFileFault(bool (*on_fault)()) { g_on_fault = on_fault; }

bool FileFaultNow(FileOp op, const std::string& name) {
  bool fail = false;
  // No early exit: with "append:1,append:2:.log" the first append to a log fails by the first rule
  // and must still count for the second.
  for (FaultRule& rule : Plan()) {
    if (rule.op != op || name.size() < rule.suffix.size() ||
        name.compare(name.size() - rule.suffix.size(), rule.suffix.size(), rule.suffix) != 0) {
      continue;
    }
    ++rule.seen;
    fail = fail || rule.seen == rule.nth || (rule.and_later && rule.seen > rule.nth);
  }
  if (fail && g_on_fault != nullptr) return g_on_fault();
  return fail;
}

uint32_t FileWaitMs(uint32_t standard_ms) { return standard_ms / g_wait_divisor; }
