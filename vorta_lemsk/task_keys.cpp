/*
 * Compares settings as the user wrote them with what the program understands, and turns each
 * mismatch into a line of text. TaskKeyFindings works on a section that is already open and on the
 * values already read from it, while ConfigFindings starts and finishes its own readings of the
 * configuration file. Both match keys without regard to case and give unknown names to
 * NearestName, which ranks candidates by EditDistance. No state is kept between calls; the
 * findings go back to the caller.
 */
#include "task_keys.h"

#include <algorithm>
#include <utility>

#include "fs.h"
#include "settings_file.h"
#include "str_util.h"

namespace {

bool IsTaskKey(const std::string& key) {
  for (int i = 0; i < kTaskKeyCount; ++i) {
    if (SameIgnoringAsciiCase(key, kTaskKeys[i].key)) return true;
  }
  return false;
}

// The line for a key no task knows, with the task key it most likely
// misspells: one a few edits away, relative to its length.
std::string UnknownKeyFinding(const std::string& key) {
  std::vector<std::string> names;
  for (int i = 0; i < kTaskKeyCount; ++i) names.emplace_back(kTaskKeys[i].key);
  const std::string nearest = NearestName(key, names);
  std::string line = "Key " + key + ": no task key";
  if (!nearest.empty()) line += "; did you mean " + nearest + "?";
  return line;
}

// The lines for values that the write-back of the task would change.
void ValueFindings(const SettingsGroup& task, const std::vector<std::string>& keys,
                   const TaskSettingsRec& read, std::vector<std::string>& findings) {
  const auto present = [&keys](const char* key) {
    return std::any_of(keys.begin(), keys.end(),
                       [key](const std::string& name) { return SameIgnoringAsciiCase(name, key); });
  };
  const std::pair<const char*, int32_t> flags[] = {{"Active", read.Active},
                                                   {"Restore", read.Restore},
                                                   {"ZIP", read.ZIP},
                                                   {"DelTmpFile", read.DelTmpFile},
                                                   {"Keep", read.Keep},
                                                   {"KeepDaily", read.KeepDaily},
                                                   {"KeepWeekly", read.KeepWeekly},
                                                   {"KeepMonthly", read.KeepMonthly},
                                                   {"CopyKeep", read.CopyKeep},
                                                   {"CopyKeepDaily", read.CopyKeepDaily},
                                                   {"CopyKeepWeekly", read.CopyKeepWeekly},
                                                   {"CopyKeepMonthly", read.CopyKeepMonthly}};
  for (const auto& flag : flags) {
    // A missing key must be skipped: its default text "" never equals a number, so each flag left
    // out of the section would be reported.
    if (!present(flag.first)) continue;
    const std::string text = GroupReadText(task, flag.first, "");
    const std::string value = std::to_string(flag.second);
    // Texts are compared, not numbers: "01" read as 1 differs from "1" and is reported, although
    // the number is the same.
    if (text == value) continue;
    // The Keep rules are only ever read.
    const bool written = std::string(flag.first).find("Keep") == std::string::npos;
    findings.push_back(std::string(flag.first) + "=" + text + " is read as " + value +
                       (written ? " and written back so" : ""));
  }
  const std::string dest = GroupReadText(task, "NameDir_dest", "");
  if (present("NameDir_dest") && dest != read.NameDir_dest) {
    // An empty value read stands for the program's folder, as in SettledDestination, so the line
    // names that folder instead of showing a blank.
    const std::string folder =
        read.NameDir_dest.empty() ? "the program's folder" : read.NameDir_dest;
    findings.push_back("NameDir_dest=" + dest + " does not end in " + kPathDelimiter +
                       ": it means " + folder + " and is written back so");
  }
}

}  // namespace

// Needs `task` to give the text from before the write-back; once a value stands in normal form it
// equals the one in `read` and yields no finding. Unknown keys come first, in the order of `keys`,
// then the values.
std::vector<std::string> TaskKeyFindings(const SettingsGroup& task, const TaskSettingsRec& read) {
  std::vector<std::string> findings;
  const std::vector<std::string> keys = GroupKeyNames(task);
  for (const std::string& key : keys) {
    if (!IsTaskKey(key)) findings.push_back(UnknownKeyFinding(key));
  }
  ValueFindings(task, keys, read, findings);
  return findings;
}

std::string NearestName(const std::string& name, const std::vector<std::string>& names) {
  std::string nearest;
  // The limit grows with the name: 3 letters allow 1 edit, 5 allow 2, and 6 or more allow 3. Half
  // of a single letter rounds down to 0, which the next line raises to 1.
  std::size_t best = name.size() / 2 < 3 ? name.size() / 2 : 3;
  if (best == 0) best = 1;
  for (const std::string& candidate : names) {
    const std::size_t distance = EditDistance(name, candidate);
    // `best` starts as the limit and then shrinks to the nearest distance so far; the equal sign
    // lets in a candidate exactly at the limit.
    if (distance <= best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row replaces the full table: after pass i, row[j] is the distance between the first i
  // characters of `a` and the first j of `b`. For "Kep" and "Keep" the row goes from 0 1 2 3 4 to
  // 1 0 1 2 3, 2 1 0 1 2 and 3 2 1 1 1, so the result is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> ConfigFindings(const std::string& config_path) {
  // What the program reads of the file, section by section.
  std::vector<std::pair<std::string, std::vector<std::string>>> known;
  // Keys of one section must be adjacent in kConfigKeys: a section that came up again later would
  // get a second entry, which the search below never reaches, and its keys would be reported as
  // not read.
  for (int i = 0; i < kConfigKeyCount; ++i) {
    const ConfigKeyInfo& key = kConfigKeys[i];
    if (known.empty() || known.back().first != key.section) known.push_back({key.section, {}});
    known.back().second.emplace_back(key.key);
  }
  std::vector<std::string> section_names;
  for (const auto& section : known) section_names.push_back(section.first);
  std::vector<std::string> findings;
  if (!FileExists(config_path)) return findings;
  SettingsGroup all = StartSettingsReading(config_path, "");
  const std::vector<std::string> sections = GroupSectionNames(all);
  FinishSettingsGroup(all);
  const auto meant = [](const std::string& name, const std::vector<std::string>& names,
                        const char* open, const char* close) {
    const std::string nearest = NearestName(name, names);
    return nearest.empty() ? std::string()
                           : std::string("; did you mean ") + open + nearest + close + "?";
  };
  for (const std::string& section : sections) {
    const auto found = std::find_if(known.begin(), known.end(), [&section](const auto& entry) {
      return SameIgnoringAsciiCase(entry.first, section);
    });
    if (found == known.end()) {
      findings.push_back("vorta_lemsk.cfg: Section [" + section + "]: not read" +
                         meant(section, section_names, "[", "]"));
      // An unknown section gets a single line; its keys are not looked at.
      continue;
    }
    SettingsGroup group = StartSettingsReading(config_path, section);
    const std::vector<std::string> keys = GroupKeyNames(group);
    FinishSettingsGroup(group);
    for (const std::string& key : keys) {
      const bool read =
          std::any_of(found->second.begin(), found->second.end(),
                      [&key](const std::string& name) { return SameIgnoringAsciiCase(name, key); });
      if (read) continue;
      // Suggestions come from this section's own keys, so a key put under the wrong section is not
      // traced to its right one.
      findings.push_back("vorta_lemsk.cfg: Key " + key + " in [" + section + "]: not read" +
                         meant(key, found->second, "", ""));
    }
  }
  return findings;
}
