// Writes the manual page with its key lists taken from the program's own
// tables, so that the page and the program cannot disagree on a key: the
// page's source holds the line `.\" @TASK_KEYS@` where the task keys go and
// `.\" @CONFIG_KEYS@` where vorta_lemsk.cfg's keys go.
// Usage: vl_man_page SOURCE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "setting_keys.h"

namespace {

// `text` as roff text: backslashes and minus signs escaped, and a line
// that would start with a control character made plain.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '\\') {
      out += "\\e";
    } else if (ch == '-') {
      out += "\\-";
    } else {
      out += ch;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A default as "(default ...)", without the parentheses of its own.
std::string DefaultText(const std::string& value) {
  const bool wrapped = value.size() >= 2 && value.front() == '(' && value.back() == ')';
  return "(default " + (wrapped ? value.substr(1, value.size() - 2) : value) + ")";
}

void WriteTaskKeys(std::ostream& out) {
  for (int i = 0; i < kTaskKeyCount; ++i) {
    const TaskKeyInfo& key = kTaskKeys[i];
    out << ".TP\n\\fB" << Roff(key.key) << "\\fR=" << Roff(key.values) << " "
        << Roff(DefaultText(key.default_value)) << "\n"
        << Roff(key.meaning) << ".\n"
        << (key.written_back ? "Written back by every run.\n" : "Only read.\n");
  }
}

void WriteConfigKeys(std::ostream& out) {
  for (int i = 0; i < kConfigKeyCount; ++i) {
    const ConfigKeyInfo& key = kConfigKeys[i];
    out << ".TP\n\\fB[" << Roff(key.section) << "] " << Roff(key.key) << "\\fR=" << Roff(key.values)
        << " " << Roff(DefaultText(key.default_value)) << "\n"
        << Roff(key.meaning) << ".\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vl_man_page SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "vl_man_page: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  bool task_keys = false;
  bool config_keys = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".\\\" @TASK_KEYS@") {
      WriteTaskKeys(out);
      task_keys = true;
    } else if (line == ".\\\" @CONFIG_KEYS@") {
      WriteConfigKeys(out);
      config_keys = true;
    } else {
      out << line << "\n";
    }
  }
  out.close();
  if (!task_keys || !config_keys || !out) {
    std::cerr << "vl_man_page: " << argv[1] << " lacks a key list's line, or " << argv[2]
              << " could not be written\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
