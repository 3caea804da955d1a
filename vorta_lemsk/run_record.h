// The run record: what each run of the program did, as data the run writes
// itself, never read back from the text of its report.
//
// The file "vorta_lemsk.runs" beside the settings file holds one line per
// event of a run: "started" once the run has its names (its log exists),
// then its verdict when it ends ("good", "failed", "stopped"), and
// "removed" once a later run's Keep has removed its files; a start that a
// gate refused before any log existed is one "refused" line. A killed run
// leaves only its "started" line. Lines are appended whole under the file's
// lock and synced (locked_file.h); the file is never rewritten in place,
// and only runs that are gone are ever dropped from it, by a replace.
//
// A line is fields "key=value" separated by tabs; a value has %, tab, CR
// and LF written as %25 %09 %0D %0A. "folder" is the absolute folder the
// run's gate opened, with its separator, and "base" the bare base name of
// its files there. A file of the run is "made=SIZE,ID,TIME,NAME", its bare
// name last. "canon" is the folder as the system resolves it and "fid"
// its file index or inode (SameRunFolder). Earlier versions wrote "file=SIZE,DEVICE,ID,NAME" and kept
// the folder of a prefix in "base"; such lines are read as well as they
// can be (ParseRunRecordLine). A run that copied its files elsewhere
// (CopyTo) adds "copyto=TARGET" and for each copy
// "copied=SIZE,SHA256,ID,TIME,MODTIME,NAME": ID and TIME the identity of a
// copy in a folder, MODTIME the modification time a remote gave, its bare
// name last; a "verified=METHOD" after it says how that copy was proven
// (RecordedCopy::method).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code_page.h"
#include "file_result.h"
#include "fs.h"
#include "run_context.h"

// kRunning is a line of a run in progress that lists the files made so
// far; kKilled is never written: ReadRunRecords gives it to a run without
// a verdict that a later run of its task followed (MarkKilledRuns).
enum class RunVerdict { kStarted, kGood, kFailed, kStopped, kRefused, kRemoved, kRunning, kKilled };

// One of a run's files as the run left it: its name without the folder, its
// size and identity (FileIdentityOf).
struct RecordedFile {
  std::string name;
  uint64_t size = 0;
  uint64_t file_id = 0;
  uint64_t time = 0;     // FileIdentity's modification time
  bool has_time = true;  // false for a file an earlier version recorded
  uint64_t device = 0;   // only for a file an earlier version recorded
  // A name the run is about to make and has not yet: no identity, so
  // never taken for the run's (a line in progress: "making=NAME").
  bool pending = false;
  // The SHA-256 of the file a restore reads (the archive, else the backup,
  // else the restored database), written at a good run's verdict as
  // "sha256=HEX" after its "made="; "" for the others and earlier lines.
  std::string sha256 = std::string();
};
// Returns true when `id` is the recorded `file`: the same file number,
// size and modification time. The device is no part of it, since it
// changes when the same file system is mounted again. A file an earlier
// version recorded without its time is judged as that version did, by its
// device, number and size.
bool SameRecordedFile(const RecordedFile& file, const FileIdentity& id);

// A copy of one of a run's files at its CopyTo target, as the run made
// and verified it.
struct RecordedCopy {
  std::string name;  // the bare name at the target
  uint64_t size = 0;
  std::string sha256;  // of the bytes copied, 64 lowercase hexadecimal digits
  uint64_t file_id = 0;     // a folder's copy: its file number, else 0
  uint64_t time = 0;        // a folder's copy: its modification time (FileIdentity), else 0
  std::string remote_time;  // a remote's copy: its modification time as rclone gave it
  // How the copy was proven the file's: "sha256", "md5", "cryptcheck",
  // "download"; "" for a copy an earlier version recorded.
  std::string method;
};

struct RunRecordEntry {
  std::string task;       // the task name as the run was started for it
  std::string stamp;      // YYYYMMDDHHMMSS of the run's start (the stamp in its names)
  std::string base_name;  // the run's BaseName without its folder ("" for a refusal)
  std::string folder;     // the run's absolute folder, with its separator
  // The folder as the system resolves it (FolderIdentityOf) and its file
  // index or inode, as the run found it; "" and 0 on an earlier version's
  // lines and where the system could not tell.
  std::string canonical;
  uint64_t folder_id = 0;
  RunVerdict verdict = RunVerdict::kStarted;
  std::string reason;  // refused: the refusal's text; stopped: "signal N" or "console";
                       // failed: what failed
  std::vector<RecordedFile> files;  // backup, restored database, log, archive as far as they exist
  std::string copy_target;           // the CopyTo the copies went to ("" for none)
  std::vector<RecordedCopy> copies;  // the copies made and verified there
  int64_t exit_code = 0;            // the code this start ends with under [Run] ExitCodes=1
                                    // (TaskResult::exit_code)
  uint64_t finished_at = 0;         // seconds since the epoch when the line was written
  // Seconds since the epoch when the run's first line was written; set by
  // ReadRunRecords, never written to a line.
  uint64_t started_at = 0;
};

// "started", "good", "failed", "stopped", "refused", "removed", "running",
// "killed".
const char* RunVerdictText(RunVerdict verdict);

// A run's stamp YYYYMMDDHHMMSS as dd.MM.yyyy HH:mm:ss; another text as it is.
std::string RunStampText(const std::string& stamp);

// The line of `entry`, without its line end.
std::string RunRecordLine(const RunRecordEntry& entry);
// Reads a line of the record (without its line end) into `entry`; false for
// a line that names no task and verdict, which is passed over. A base name
// with a folder in it (an earlier version's) has that folder moved to the
// end of the entry's folder; it is read by characters of `lead_bytes`, so
// that a double-byte character whose second byte is that of "\" stays in
// the name.
bool ParseRunRecordLine(const std::string& line, RunRecordEntry& entry,
                        CharSet lead_bytes = ActiveLeadBytes());

// Appends `entry` as one line to the record at `record_path`, made when it
// is missing; stamps its finished_at. Succeeds when the line is on disk; a
// failure is busy (FileResult::busy) when the record's lock was held by
// another process past its time (locked_file.h).
FileResult AppendRunRecord(const std::string& record_path, RunRecordEntry& entry);
// The runs of the record: for every run (its folder and base name) the last
// line written for it, and every refusal, in the order in which the runs
// started (the order of their first lines), each with the time of its
// first line (started_at). Empty for a missing record or one that cannot be
// read; `busy`, when given, tells whether that was because the record's
// lock was held by another process past its time.
std::vector<RunRecordEntry> ReadRunRecords(const std::string& record_path, bool* busy = nullptr);
// Marks as kKilled every run of `runs` (oldest first) that has no verdict
// ("started" or "running") while a later run of its task started after
// it: that run held the task's lock (task_lock.h), which is free only
// once the earlier run's process has ended, so the earlier one can only
// have been killed. ReadRunRecords does this.
void MarkKilledRuns(std::vector<RunRecordEntry>& runs);
// Returns true when the file `id` at the recorded `file`'s name is still
// what the run `run` made of it. For a finished run SameRecordedFile; for
// a run without a verdict (killed, or in progress) its log, which it kept
// appending to after the line, by its file number and a size no smaller
// than recorded, the others as recorded. A pending name is never the run's.
bool RunsOwnFile(const RunRecordEntry& run, const RecordedFile& file, const FileIdentity& id);
// Returns true when `a` and `b` are lines of the same run.
bool SameRun(const RunRecordEntry& a, const RunRecordEntry& b);
// Returns true when the recorded `run` lies in the folder of `here` (a
// line that RunRecordOf or FolderEntryOf made): the same folder text, else
// the same canonical path (every spelling of one folder), else the same
// folder file index or inode (the device is not compared, so a remount
// still matches) while the run's own canonical path no longer leads to a
// folder of that number (another live folder of the same number is
// another folder).
bool SameRunFolder(const RunRecordEntry& run, const RunRecordEntry& here);
// A line that holds nothing but `folder` (with its separator) and how the
// system resolves it, for SameRunFolder.
RunRecordEntry FolderEntryOf(const std::string& folder);

// The record's files for `names`, whose folder is `folder` as the gate
// opened it: those of the four that are there, with their identities, in
// the order backup, restored database, log, archive; with `pending` each
// of those names that is not there yet as a pending name.
std::vector<RecordedFile> RecordedFilesOf(const DestFolder& folder, const RunArtifactsRec& names,
                                          const std::vector<std::string>& pending = {});
// The record line of `run`, whose files are in `folder` as the gate
// opened it, as its files are now, verdict "started"; its stamp is the 14
// digits in front of its base name's "_arc".
RunRecordEntry RunRecordOf(const RunContext& run, const DestFolder& folder);
// Returns true when every file of `entry`, a run in `folder` as the gate
// opened it, is still the one recorded (SameRecordedFile).
bool RunFilesIntact(const DestFolder& folder, const RunRecordEntry& entry);

// The file of `run` that a restore reads: its archive, else its backup,
// else its restored database (a run that deleted its backup and archived
// nothing); null when the record lists none of them.
const RecordedFile* RestorableFileOf(const RunRecordEntry& run);

// A restore or a restore drill of a recorded run: a line of its own,
// "event=restore" or "event=verified", with the run's task, stamp, folder
// and base name, "result=" good, failed or refused (not "verdict=", which
// would make it a line of the run itself), its reason, "target=" where a
// restore put the database, and "from=copy" when the run's copy was read.
// It is no run's line: ReadRunRecords passes it over and a prune keeps it.
struct DrillRecordEntry {
  std::string event;  // "restore" or "verified"
  std::string task;
  std::string stamp;
  std::string folder;
  std::string base_name;
  std::string result;  // "good", "failed", "refused"
  std::string reason;
  std::string target;
  bool from_copy = false;
  uint64_t at = 0;  // seconds since the epoch when the line was written
};
std::string DrillRecordLine(const DrillRecordEntry& entry);
// False for a line that is no restore's or drill's.
bool ParseDrillRecordLine(const std::string& line, DrillRecordEntry& entry);
// Appends `entry` under the record's lock and stamps its `at`.
FileResult AppendDrillRecord(const std::string& record_path, DrillRecordEntry& entry);
// The restore and drill lines of the record, in their order.
std::vector<DrillRecordEntry> ReadDrillRecords(const std::string& record_path,
                                               bool* busy = nullptr);

// Drops from the record every line of the runs whose last line says
// "removed", when there are at least `at_least` of them; the file is
// replaced as a whole. Lines that are no run's (another version's, one an
// administrator added) stay, in their order.
FileResult PruneRemovedRuns(const std::string& record_path, size_t at_least);
