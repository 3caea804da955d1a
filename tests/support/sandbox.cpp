#include "sandbox.h"

#include <filesystem>
#include <regex>

const char* const kSandboxDb = "localhost:/data/sales.gdb";

// A line feed that already follows a carriage return is left alone, so "a\nb\r\n" gives two CR LF
// ends and a second pass changes nothing.
std::string Crlf(const std::string& text) {
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  return crlf;
}

std::string Console(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + kNl;
  return text;
}

Sandbox::Sandbox(bool stand_ins) {
  CopyExecutable(ProgramPath(), exe);
  if (stand_ins) {
    CopyExecutable(StandInPath(), gbak);
    CopyExecutable(StandInPath(), zip);
  } else {
    gbak = "/usr/bin/gbak";
    zip = "/usr/bin/zip";
  }
  // Writable by its owner only, whatever the umask: the gate refuses any other.
  std::filesystem::create_directory(dir.Join("out"));
  std::filesystem::permissions(dir.Join("out"), std::filesystem::perms(0755));
}

// Overwrites the same path that Run starts, so it has to be called before the run it is meant for.
void Sandbox::UseFaultsProgram() const { CopyExecutable(FaultsProgramPath(), exe); }

void Sandbox::SetIni(const std::string& text) const { WriteFileBytes(ini, Crlf(text)); }

void Sandbox::SetTask(const std::string& keys) const {
  // Section T comes last, so that the keys added at the end fall into it.
  SetIni("[COMMON]\nfullName_gbak_exe=" + gbak + "\nfullName_wzzip_exe=" + zip + "\n[T]\n" + keys);
}

void Sandbox::SetRunnableTask(int restore, int del, int zip_flag, const std::string& extra) const {
  SetTask("Active=1\nNameDB_full=" + std::string(kSandboxDb) + "\nNameDir_dest=" + out +
          "\nUser=U\nPassword=P\nRestore=" + std::to_string(restore) + "\nZIP=" +
          std::to_string(zip_flag) + "\nDelTmpFile=" + std::to_string(del) + "\n" + extra);
}

void Sandbox::SetMode(const std::string& tool, const std::string& mode) const {
  WriteFileBytes(tool + ".mode", mode);
}

std::vector<std::string> Sandbox::Calls(const std::string& tool) const {
  return Lines(ReadFileBytes(tool + ".calls"));
}

std::vector<std::string> Sandbox::Environments(const std::string& tool) const {
  return Lines(ReadFileBytes(tool + ".env"));
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunCaptured(exe, args, input);
}

// If there is no save line, `base` keeps what the caller had in it.
std::vector<std::string> ReportLines(const std::string& text, std::string& base) {
  std::vector<std::string> lines;
  for (std::string line : Lines(text)) {
    if (line.rfind("stand-in", 0) == 0) continue;
    std::smatch match;
    if (std::regex_match(line, match, std::regex("(Start|Finish) date: .+"))) {
      // The match points into `line`, so str() has to copy the word out before the assignment
      // replaces the text.
      line = match[1].str() + " date: *";
    }
    if (std::regex_match(line, match, std::regex("   Save: .* -> (.*)"))) base = match[1];
    lines.push_back(line);
  }
  return lines;
}

std::string Archived(const std::string& path) {
  // In a path without a separator rfind gives npos, and adding 1 wraps to 0, so the whole name is
  // kept.
  return kWindows ? path : path.substr(path.rfind(kSep) + 1);
}

std::string ArchiverItem(const std::string& path) {
  return kWindows ? path : "./" + Archived(path);
}

std::string ZipCall(const std::string& base, const std::string& file) {
  return ArchiverItem(base + ".zip") + "|" + ArchiverItem(file);
}

// An archive's expected size is the length of each name it holds plus one: on Linux a backup "x"
// counts 2 and "x.gdb" counts 6, so {zBR} is 8.
std::string Expand(std::string line, const std::string& base) {
  const std::string restore = base + ".gdb";
  const size_t b = Archived(base).size() + 1;
  const size_t r = Archived(restore).size() + 1;
  const std::vector<std::pair<std::string, std::string>> subs = {
      {"{B}", base},
      {"{R}", restore},
      {"{Z}", base + ".zip"},
      {"{L}", base + ".log"},
      {"{zB}", std::to_string(b)},
      {"{zR}", std::to_string(r)},
      {"{zBR}", std::to_string(b + r)},
  };
  for (const auto& sub : subs) {
    // Each search starts again from the front, so a value must not contain its own placeholder, or
    // the loop would not end.
    for (auto at = line.find(sub.first); at != std::string::npos; at = line.find(sub.first)) {
      line.replace(at, sub.first.size(), sub.second);
    }
  }
  return line;
}

std::vector<std::string> ExpectedReport(const std::vector<std::string>& steps,
                                        const std::string& base,
                                        const std::vector<std::string>& after) {
  std::vector<std::string> lines = {"", "-------------------------------------", "Start date: *",
                                    "Task: T", "   Save: " + std::string(kSandboxDb) + " -> {B}"};
  lines.insert(lines.end(), steps.begin(), steps.end());
  lines.push_back("Finish date: *");
  lines.push_back("-------------------------------------");
  lines.insert(lines.end(), after.begin(), after.end());
  // Expanding comes last, so placeholders work in `steps` and `after` as well as in the save line.
  for (auto& line : lines) line = Expand(line, base);
  return lines;
}

std::vector<std::string> ExpectedLog(const std::vector<std::string>& steps,
                                     const std::string& base) {
  std::vector<std::string> lines = ExpectedReport(steps, base);
  // Drops the empty line that opens the report; with `after` left out, the closing block is
  // already the end.
  lines.erase(lines.begin());
  return lines;
}
