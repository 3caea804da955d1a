#include "artifacts.h"

#include <string>

#include "clock.h"
#include "code_page.h"
#include "date_text.h"
#include "file_util.h"
#include "fs.h"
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

RunArtifactsRec FormRunArtifacts(const std::string& name_db_full, const std::string& name_dir_dest,
                                 const std::string& fn_prefx) {
  const std::string middle = TrimmedCopy(RunNameLead(name_db_full, fn_prefx) + NowStamp());
  const std::string candidate = name_dir_dest + middle + "_arc";

  RunArtifactsRec names;
  // A name is free only when none of the run's four files exists, so that a
  // second run in the same second never touches the first run's log,
  // archive or restored database. The free name is taken by making its log
  // at once, where no other process can come between: runs that start
  // together and find the same name free do not both take it. Where the
  // log cannot be made (a missing folder) the name stays as found.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    names.BaseName = UniqueNamePadded(candidate, 3, {"", ".gdb", ".log", ".zip"});
    if (CreateNewFile(names.BaseName + ".log") != NewFile::kExists) break;
  }
  names.RestoreName = names.BaseName + "." + "gdb";
  names.LogName = names.BaseName + ".log";
  names.ArchiveName = names.BaseName + ".zip";
  return names;
}
