#include "artifacts.h"

#include <string>

#include "clock.h"
#include "code_page.h"
#include "date_text.h"
#include "file_util.h"
#include "fs.h"
#include "local_time.h"
#include "path.h"
#include "str_util.h"

namespace {

// How often a name that another run took after it was found free is passed
// over for the next free one.
constexpr int kNameAttempts = 100;

// The file part of a database location. The forward slash separates too:
// a location on a Unix server ("server:/data/main.gdb") would otherwise
// carry its folders into the backup's name.
std::string DatabaseFilePart(const std::string& location, CharSet lead_bytes) {
  return TrimmedCopy(SplitPath(location, "\\:/", lead_bytes).name);
}

// The file part without its last extension.
std::string Stem(const std::string& file_part, CharSet lead_bytes) {
  const auto cut = FindLastOf(file_part, ".\\:", lead_bytes);
  if (cut == std::string::npos || file_part[cut] != '.') return file_part;
  return file_part.substr(0, cut);
}

// The separators of the file system: the delimiter and the forward slash,
// which Windows takes for a backslash. A colon may stand in a POSIX name.
std::string FileSystemSeparators() { return std::string(1, kPathDelimiter) + "/"; }

}  // namespace

std::string NowStamp() {
  // The texts are written in fixed formats rather than the user's, so that
  // the stamp is read correctly whatever the regional settings are.
  const LocalTime now = ClockSource();
  return StampFromTexts(FixedDateText(now), FixedTimeText(now));
}

std::string RunNameLead(const std::string& name_db_full, const std::string& fn_prefx,
                        CharSet lead_bytes) {
  return fn_prefx + Stem(DatabaseFilePart(name_db_full, lead_bytes), lead_bytes) + "_";
}

std::string RunFolder(const std::string& name_dir_dest, const std::string& fn_prefx) {
  return AbsoluteFolder(SplitPath(name_dir_dest + fn_prefx, FileSystemSeparators().c_str()).folder);
}

bool PrefixLeavesDestination(const std::string& fn_prefx) {
  const std::string separators = FileSystemSeparators();
  const std::string folder = SplitPath(fn_prefx, separators.c_str()).folder;
  if (folder.empty()) return false;
  if (separators.find(folder[0]) != std::string::npos) return true;
  // Windows: "X:" names a drive, and a colon no folder of this one.
  if (kPathDelimiter == '\\' && folder.find(':') != std::string::npos) return true;
  size_t start = 0;
  while (start < folder.size()) {
    const size_t end = FindFirstOf(folder, separators.c_str(), ActiveLeadBytes(), start);
    if (folder.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool FormRunArtifacts(const DestFolder& folder, const std::string& name_db_full,
                      const std::string& fn_prefx, RunArtifactsRec& names) {
  const std::string middle = TrimmedCopy(RunNameLead(name_db_full, fn_prefx) + NowStamp());
  // The names are taken inside the folder the gate checked; a prefix that
  // names a folder of its own had its folder checked there.
  const std::string bare = SplitPath(middle + "_arc", FileSystemSeparators().c_str()).name;
  names.Folder = folder.path;
  names.BaseName = folder.path + bare;
  names.LogName = names.BaseName + ".log";
  if (folder.path.empty() || bare.empty()) return false;
  const NameTakenTest taken = [&folder](const std::string& name) {
    return NameTakenIn(folder, name);
  };

  // A name is free only when nothing is at any of the run's four names, so
  // that a second run in the same second never touches the first run's
  // log, archive or restored database, and no tool is ever given a name
  // where a link stands. The free name is taken by making its log at once,
  // by the same test, where no other process can come between: runs that
  // start together and find the same name free do not both take it. A run
  // without its log does not start.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string base = UniqueNamePadded(bare, 3, {"", ".gdb", ".log", ".zip"}, taken);
    names.BaseName = folder.path + base;
    names.RestoreName = names.BaseName + "." + "gdb";
    names.LogName = names.BaseName + ".log";
    names.ArchiveName = names.BaseName + ".zip";
    const NewFile log = CreateNewFileIn(folder, base + ".log");
    if (log == NewFile::kCreated) return true;
    if (log == NewFile::kFailed) return false;
  }
  return false;
}
