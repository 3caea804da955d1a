#include "artifacts.h"

#include <string>

#include "clock.h"
#include "code_page.h"
#include "date_text.h"
#include "file_util.h"
#include "path.h"
#include "str_util.h"

namespace {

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
  // archive or restored database.
  names.BaseName = UniqueNamePadded(candidate, 3, {"", ".gdb", ".log", ".zip"});
  names.RestoreName = names.BaseName + "." + "gdb";
  names.LogName = names.BaseName + ".log";
  names.ArchiveName = names.BaseName + ".zip";
  return names;
}
