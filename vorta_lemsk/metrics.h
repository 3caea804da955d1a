// A task's last start as a file in the Prometheus text format, for the
// textfile collector of node_exporter (Linux) or windows_exporter: one file
// per task in the folder "MetricsDir" of section "Run" in vorta_lemsk.cfg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_result.h"
#include "fs.h"
#include "run_record.h"

// What the metrics file of a task tells of its last start.
struct RunMetricsRec {
  std::string task;        // the task name as started
  int64_t started_at = 0;  // seconds since the epoch at the start
  bool good = false;       // the run record took the run as good
  int64_t exit_code = 0;   // TaskResult::exit_code, whatever ExitCodes says
  double duration_seconds = 0;
  uint64_t backup_size = 0;   // bytes of the backup gbak wrote; 0 when none
  uint64_t archive_size = 0;  // bytes of the archive as the run left it; 0 when none
  // -1: the task has no CopyTo; 1: the run's files were copied and
  // verified there; 0: they were not.
  int copy_made = -1;
  // The start of the task's newest good run as the run record has it (this
  // run's too, once its verdict is recorded); 0 for none. With
  // `record_read` false the record could not be read, and the file being
  // replaced tells it instead.
  int64_t last_success = 0;
  // With a CopyTo: the start of the task's newest good run whose copies the
  // record holds (LastCopyOf); 0 for none. Where the record could not be
  // read, this run's start when it copied, else the replaced file's.
  int64_t last_copy = 0;
  bool record_read = true;
  // The task's newest restore drill (--verify) as the record has it: when
  // its line was written (0: none yet) and whether it was good.
  int64_t last_verify = 0;
  bool last_verify_good = false;
};

// Returns the folder "MetricsDir" of section "Run" in `config_path`, with
// its final separator; "" when none is set, and when `config_path` fails
// the input gate (CheckInputFile): a folder named by a file that others
// can change is not written to.
std::string MetricsFolder(const std::string& config_path);
// Returns "vorta_lemsk_", the name's letters, digits, "-" and "_" (others
// as "_", at most 40), "_", a hash of the exact name and `extension`.
std::string TaskFileName(const std::string& task, const std::string& extension);
// Opens `folder` (with its final separator) into `opened` through the
// destination's gate, owners and write rights always checked. On any
// answer but kOpened `line` is the console line's detail without its
// indent: "Metrics: DIR - owned by another account", "... - writable by
// others" or, for a folder that is not there, "Metrics: FILE - not
// written" for the task `task`'s file.
FolderCheck OpenMetricsFolder(const std::string& folder, const std::string& task,
                              DestFolder& opened, std::string& line);
// Returns the name of the task's metrics file: "vorta_lemsk_", the name's
// letters, digits, "-" and "_" (others as "_", at most 40), "_", a hash of
// the exact name, ".prom"; two tasks never share one.
std::string MetricsFileName(const std::string& task);
// Returns `text` as a label value of the format: backslash, double quote
// and line feed escaped.
std::string MetricsLabelValue(const std::string& text);
// Returns the file's text for `run`, with `last_success` as the time of the
// task's last good start (0: none yet). The label is the task name in
// UTF-8 (SystemTextToUtf8), each byte that is none there as U+FFFD.
std::string MetricsText(const RunMetricsRec& run, int64_t last_success);
// Returns the last success that a metrics text holds; 0 when it holds none.
int64_t LastSuccessIn(const std::string& text);
// The start (started_at) of the newest run of `task` (SameTaskName) that
// `runs`, as ReadRunRecords gives them, hold as good; 0 for none.
int64_t LastSuccessOf(const std::vector<RunRecordEntry>& runs, const std::string& task);
// The start of the newest run of `task` that `runs` hold as good with the
// copies it made and verified at its CopyTo; 0 for none.
int64_t LastCopyOf(const std::vector<RunRecordEntry>& runs, const std::string& task);
// Writes the metrics file of `run` into `folder`, opened by
// OpenMetricsFolder, replacing the last one whole inside it; the last
// success is the record's (run.last_success), and only where the record
// could not be read this run's when it is good, else the file's it replaces.
FileResult WriteRunMetrics(const DestFolder& folder, const RunMetricsRec& run);
// The newest restore drill of `task` (SameTaskName) among `drills`
// (ReadDrillRecords): the time its line was written into `at` and whether
// it was good; false when the record holds none.
bool LastVerifyOf(const std::vector<DrillRecordEntry>& drills, const std::string& task,
                  int64_t& at, bool& good);
// The drill's lines of the format for `task`: the time of its newest
// drill and whether it was good; "" before the first.
std::string VerifyMetricsText(const std::string& task, int64_t at, bool good);
// Puts the drill's metrics of `task` from `drills` into its metrics file in
// `folder` (OpenMetricsFolder), in place of those it held; the run's
// lines stay as they are. A file that is there but cannot be read is left.
FileResult WriteVerifyMetrics(const DestFolder& folder, const std::string& task,
                              const std::vector<DrillRecordEntry>& drills);
