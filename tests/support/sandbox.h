// The black-box tests' sandbox: a copy of the built program in a fresh
// folder with its own settings file, the stand-in tool in place of gbak and
// the archiver (or the real tools), and a destination folder; and what the
// tests read back of a run's report.
#pragma once

#include <string>
#include <vector>

#include "file_result.h"
#include "test_support.h"

// Inline, so that the tests' own constants may be made of them.
inline const bool kWindows = kSep == '\\';
// The console's line end: CR LF on Windows, LF elsewhere. The settings
// file and the log end their lines in CR LF on both.
inline const std::string kNl = kWindows ? "\r\n" : "\n";
// The reasons the program gives for the fault seam's failures: a write,
// append or sync as a full disk fails it, a delete or rename refused.
inline const std::string kDiskFull = " - " + FileErrorText(FaultFailure(FileOp::kAppend).error);
inline const std::string kRefused = " - " + FileErrorText(FaultFailure(FileOp::kDelete).error);

// `text` with every line end as CR LF.
std::string Crlf(const std::string& text);
// `lines`, each followed by the console's line end.
std::string Console(const std::vector<std::string>& lines);

class Sandbox {
 public:
  // With `stand_ins` the stand-in tool is copied in as gbak and as zip;
  // without, gbak and zip name the system's tools.
  explicit Sandbox(bool stand_ins = true);

  // Writes the settings file, its line ends made CR LF.
  void SetIni(const std::string& text) const;
  // "COMMON" with gbak and zip, then task "T" with `keys` (one a line).
  void SetTask(const std::string& keys) const;
  // A task "T" that passes every gate and asks for nothing; `extra` keys
  // after the flags.
  void SetRunnableTask(int restore, int del, int zip, const std::string& extra = "") const;
  // Writes a stand-in's mode file.
  void SetMode(const std::string& tool, const std::string& mode) const;
  // The calls a stand-in recorded, one a line.
  std::vector<std::string> Calls(const std::string& tool) const;
  // What each of a stand-in's calls found of ISC_PASSWORD in its
  // environment: "ISC_PASSWORD=VALUE" or "no ISC_PASSWORD", one a line.
  std::vector<std::string> Environments(const std::string& tool) const;
  // Puts the program built with the fault seam (vorta_lemsk_faults) in the
  // program's place: the file operations that VL_FAIL names fail.
  void UseFaultsProgram() const;
  // Runs the program copy with `args` and `input`, its output captured.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;

  TempDir dir;
  const std::string exe = dir.Join(ExeName("vorta_lemsk"));
  const std::string ini = dir.Join("vorta_lemsk.ini");
  const std::string cfg = dir.Join("vorta_lemsk.cfg");
  std::string gbak = dir.Join(ExeName("gbak"));
  std::string zip = dir.Join(ExeName("zip"));
  const std::string out = dir.Join("out") + kSep;  // the destination, with its separator
};

// The database every runnable task backs up.
extern const char* const kSandboxDb;

// Step lines of a report, for ExpectedReport: the backup's and the
// restored database's size, the archive step of the backup and the
// restore's line, and all lines of a good run with Restore and ZIP on.
inline const std::string kFileB = "      file: {B} size=16";
inline const std::string kFileR = "      file: {R} size=16";
inline const std::string kZipB = "   ZIP: {B} -> {Z}";
inline const std::string kRestoreLine = "   Restore: {B} -> {R}";
inline const std::vector<std::string> kRestoreAndZipSteps = {kFileB,
                                                             kZipB,
                                                             "      file: {Z} size={zB}",
                                                             kRestoreLine,
                                                             kFileR,
                                                             "   ZIP: {R} -> {Z}",
                                                             "      file: {Z} size={zBR}"};

// The report's lines in `text` without the tools' own output ("stand-in"
// lines), the clock readings masked; `base` receives the backup's name
// from the save line.
std::vector<std::string> ReportLines(const std::string& text, std::string& base);
// A file as the archive holds it: by its path on Windows, where the
// archiver stores bare names itself; by its bare name on Linux, where the
// archiver would store the path.
std::string Archived(const std::string& path);
// A file as the archiver is given it: its path on Windows; on Linux "./"
// and its bare name, from the archive's folder.
std::string ArchiverItem(const std::string& path);
// The archiver's recorded call for adding `file` to `base`'s archive.
std::string ZipCall(const std::string& base, const std::string& file);
// Replaces {B} (backup), {R} (restored database), {Z} (archive), {L} (log)
// and the archive sizes {zB}, {zR}, {zBR} in `line`.
std::string Expand(std::string line, const std::string& base);
// The console report of a run of task "T": opening block, `steps`,
// closing block and `after` it, expanded for `base`.
std::vector<std::string> ExpectedReport(const std::vector<std::string>& steps,
                                        const std::string& base,
                                        const std::vector<std::string>& after = {});
// The log of such a run: the report without its opening empty line and
// without what comes after the closing block.
std::vector<std::string> ExpectedLog(const std::vector<std::string>& steps,
                                     const std::string& base);
