#include "artifacts.h"

#include <string>

#include "clock.h"
#include "date_text.h"
#include "file_util.h"
#include "path.h"
#include "str_util.h"

namespace {

// The file part of a database location. The forward slash separates too:
// a location on a Unix server ("server:/data/main.gdb") would otherwise
// carry its folders into the backup's name.
std::string DatabaseFilePart(const std::string& location) {
  return TrimmedCopy(SplitPath(location, "\\:/").name);
}

// The file part without its last extension.
std::string Stem(const std::string& file_part) {
  const auto cut = file_part.find_last_of(".\\:");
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

std::string RunNameLead(const std::string& name_db_full, const std::string& fn_prefx) {
  return fn_prefx + Stem(DatabaseFilePart(name_db_full)) + "_";
}

RunArtifactsRec FormRunArtifacts(const std::string& name_db_full, const std::string& name_dir_dest,
                                 const std::string& fn_prefx) {
  const std::string middle = TrimmedCopy(RunNameLead(name_db_full, fn_prefx) + NowStamp());
  const std::string candidate = name_dir_dest + middle + "_arc";

  RunArtifactsRec names;
  // A name is free only when none of the run's four files exists, so that a
  // second run in the same second never touches the first run's log,
  // archive or restored database.
  names.BaseName = UniqueNamePadded(candidate, 3, {"", ".gdb", ".log", ".zip"});
  names.RestoreName = names.BaseName + "." + "gdb";
  names.LogName = names.BaseName + ".log";
  names.ArchiveName = names.BaseName + ".zip";
  return names;
}
