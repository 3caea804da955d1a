// A second copy of a good run's files elsewhere (the task key CopyTo): into
// a folder through the destination's gate, or to an rclone remote; and the
// removal of a removed run's copies by Keep, from the record only.
#pragma once

#include <string>
#include <vector>

#include "report.h"
#include "run_process.h"
#include "run_record.h"
#include "run_context.h"

enum class CopyKind {
  kNone,     // no CopyTo
  kFolder,   // an absolute folder with its final separator
  kRemote,   // an rclone remote NAME:PATH, NAME of two characters or more
  kInvalid,  // anything else
};
// What `copy_to` (trimmed) names. A remote's name is letters, digits and
// "_-.+@ ", not starting with "-" or a blank, so that it is never an
// option and "D:" stays a drive.
CopyKind CopyKindOf(const std::string& copy_to);
// The refusal line of a CopyTo that names nothing ("   CopyTo: VALUE - ...").
std::string InvalidCopyToLine(const std::string& copy_to);
// Where the copy of the bare `name` goes: the folder and the name, or the
// remote, "/" unless it ends in ":" or "/", and the name.
std::string CopyPath(const std::string& copy_to, const std::string& name);

// The default of [Run] CopyTimeout: seconds without progress.
constexpr int kDefaultCopyTimeout = 60;
// Reads [Run] Rclone (default kDefaultRclonePath), RcloneConfig and
// CopyTimeout (1 to 86400, kDefaultCopyTimeout otherwise) of the options
// file `config_path`; the program as given, not yet resolved.
RcloneRec ReadRclone(const std::string& config_path);
// The bounds every rclone call gets for the idle time `timeout` in
// seconds: a connection timeout of at most 10 s, the idle timeout, two
// retries of a call and two of each request, and never a question. The
// program itself ends a call without progress for twice `timeout`.
std::vector<std::string> RcloneBounds(int timeout);
// An rclone call: the program, "--config CONFIG", the bounds, then `args`.
ToolCall RcloneCall(const RcloneRec& rclone, std::vector<std::string> args);

// What the copy step made.
struct CopyOutcome {
  bool failed = false;
  std::string reason;                // failed: "exit code 1", "DIR - not found", ...
  std::vector<RecordedCopy> copies;  // the copies made and verified, in their order
};
// Copies the run's files that stay in its folder (the archive when ZIP is
// on; otherwise the backup when it was kept, the restored database and the
// log) to the task's CopyTo, each reported on the console ("   Copy: FILE
// -> TARGET", an error as "      Error for copy : ..."). A folder passes the
// destination's gate first; a remote gets `rclone copyto`, then its copy's
// size is compared and the copy proven by the remote's SHA-256 or MD5, by
// `rclone cryptcheck` on a crypt remote, or by reading it back
// (RecordedCopy::method). Then the manifest "BASE.manifest" (ManifestText
// of the copies made) is made in the run's folder, copied the same way and
// removed there. It stops at the first failure and when the run must stop;
// local files stay as they are.
CopyOutcome CopyRunFiles(const RunContext& run, RunReport& report);
// The manifest of a good run's copies, JSON: "format" 1, "task", "stamp"
// (YYYYMMDDHHMMSS), "verdict" ("good"), "version" (the program's), and
// "files", each with "name" (bare), "size" and "sha256" (lowercase hex).
std::string ManifestText(const RunContext& run, const DestFolder& folder,
                         const std::vector<RecordedCopy>& copies);

// Fetches the copy of the bare `name` at `copy_to` into the bare `to_name`
// of `into`, a folder the program made for it: from a folder through the
// destination's gate (`check_rights`) by CopyFileInto, from a remote by
// `rclone copyto` with the bounds of every copy (a missing object is
// "not found"). `size` and `sha256` are the fetched file's, computed as it
// is read. False with `reason`; what the call made of `to_name` is then
// removed.
bool FetchCopy(const RcloneRec& rclone, const std::string& copy_to, bool check_rights,
               const std::string& name, const DestFolder& into, const std::string& to_name,
               RunReport& report, uint64_t& size, std::string& sha256, std::string& reason);

// The text of the object `source` (REMOTE:PATH/NAME) by `rclone cat`, with
// the bounds of every rclone call, at most `limit` bytes; false with
// `reason` ("not found" for a missing one).
bool ReadRemoteText(const RcloneRec& rclone, const std::string& source, size_t limit,
                    std::string& text, std::string& reason);

// Removes the recorded copies of the removed run `old` (Keep): in a folder
// through its gate, only a copy whose identity and size are still those
// recorded; on a remote with `rclone deletefile`, only after rclone shows
// the object with the recorded size and, where it gives them, the recorded
// modification time and SHA-256. A copy that changed is reported and kept;
// one missing ("already gone": a lifecycle rule, a hand) counts as
// removed. Returns true when none is left.
bool RemoveRunCopies(const RunContext& run, const RunRecordEntry& old, RunReport& report);

// The --check lines for the task's CopyTo: the folder's gate, or rclone
// found, the remote reachable and the bucket or folder there (`rclone lsf
// --max-depth 1` of the target, every call within `limit_seconds`), and a
// configuration others may read. `refused` is set when a run's copy could
// not be made: a remote that refuses, does not answer in time or has no
// such bucket or folder.
std::vector<std::string> CopyToFindings(const std::string& config_path,
                                        const std::string& copy_to, bool check_rights,
                                        int limit_seconds, bool& refused);
// The --probe of CopyTo: writes ".vorta_lemsk-probe-HOST-PID" (one line)
// into `dest`, the destination as its gate opened it, copies it to the
// target (a folder through its gate, or rclone copyto), reads it back and
// compares it, then deletes the copy and the local file. Returns the lines
// of what failed, none when all passed; each rclone call ends within
// `limit_seconds`.
std::vector<std::string> ProbeCopyTo(const std::string& config_path, const std::string& copy_to,
                                     bool check_rights, const DestFolder& dest,
                                     int limit_seconds);
