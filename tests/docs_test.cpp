// The reference pages against the program: docs/settings.md names exactly
// the keys the program reads.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "setting_keys.h"
#include "test_support.h"

namespace {

// The cells of the table rows (lines starting with "|") under the heading
// `heading` of the page `text`, up to the next heading, without the header
// row and its rule; each cell trimmed and stripped of backticks.
std::vector<std::vector<std::string>> TableUnder(const std::string& text,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  bool inside = false;
  bool header = true;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) == 0) {
      if (inside) break;
      inside = line == heading;
      continue;
    }
    if (!inside || line.rfind("|", 0) != 0) continue;
    if (header) {
      // The header row and the rule below it.
      if (line.find("---") != std::string::npos) header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] != '|') {
        if (line[i] != '`') cell += line[i];
        continue;
      }
      const std::size_t first = cell.find_first_not_of(' ');
      const std::size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string Listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text.empty() ? " (none)" : text;
}

// Every key of a table is on the page, and every key on the page is one the
// program reads: a key added to the program without its line, or a line
// for a key it does not know (misspelt, or since dropped), fails.
void ExpectSameKeys(const std::set<std::string>& program, const std::set<std::string>& page) {
  std::set<std::string> undocumented;
  std::set<std::string> unknown;
  for (const std::string& key : program) {
    if (page.count(key) == 0) undocumented.insert(key);
  }
  for (const std::string& key : page) {
    if (program.count(key) == 0) unknown.insert(key);
  }
  EXPECT_TRUE(undocumented.empty()) << "not in docs/settings.md:" << Listed(undocumented);
  EXPECT_TRUE(unknown.empty()) << "in docs/settings.md, but the program reads no such key:"
                               << Listed(unknown);
}

TEST(SettingsPage, ItsKeyTablesAreThoseTheProgramReads) {
  const std::string page = ReadFileBytes(VL_SOURCE_DIR "/docs/settings.md");
  ASSERT_FALSE(page.empty());

  std::set<std::string> program;
  std::set<std::string> documented;
  for (int i = 0; i < kTaskKeyCount; ++i) program.insert(kTaskKeys[i].key);
  for (const auto& row : TableUnder(page, "## The keys of a task section")) {
    ASSERT_FALSE(row.empty());
    documented.insert(row[0]);
  }
  ExpectSameKeys(program, documented);

  program.clear();
  documented.clear();
  for (int i = 0; i < kConfigKeyCount; ++i) {
    program.insert("[" + std::string(kConfigKeys[i].section) + "] " + kConfigKeys[i].key);
  }
  for (const auto& row : TableUnder(page, "## The keys of vorta_lemsk.cfg")) {
    ASSERT_GE(row.size(), 2u);
    documented.insert(row[0] + " " + row[1]);
  }
  ExpectSameKeys(program, documented);
}

}  // namespace
