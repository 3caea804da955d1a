/*
 * Deletes a recorded file only once the caller's check accepts its current identity, and reports
 * each outcome except a name with nothing there.
 */
#include "removal.h"

#include "file_result.h"

Removal RemoveIfUnchanged(const DestFolder& folder, const std::string& name,
                          const std::string& path,
                          const std::function<bool(const FileIdentity&)>& same,
                          RunReport& report) {
  FileIdentity id;
  if (!FileIdentityIn(folder, name, id)) return Removal::kMissing;
  if (!same(id)) {
    ReportLine(report, "   Keep: " + path + " - changed since its run, kept");
    return Removal::kChanged;
  }
  ReportLine(report, "   Delete: " + path);
  // Another run's Keep may have removed it meanwhile.
  const FileResult removed = RemoveFileIn(folder, name);
  // After a failed removal this lookup only tests whether the name still exists; `id` is not
  // compared again, so whatever is found there gives kFailed.
  if (removed || !FileIdentityIn(folder, name, id)) return Removal::kGone;
  ReportLine(report, WithReason("      Error: delete file " + path, removed));
  return Removal::kFailed;
}
