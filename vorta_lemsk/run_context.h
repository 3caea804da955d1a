// The records of a run: the program's files, the task's settings and
// tools, the names of a run's files, and the context the run's steps read.
#pragma once

#include <cstdint>
#include <string>

// The two tool locations of "COMMON".
struct ToolPathsRec {
  std::string fullName_gbak_exe;
  std::string fullName_wzzip_exe;
  // The first of the two keys whose value is too long to be read whole
  // (GroupValueTooLong); "" when both were read whole.
  std::string TooLongKey;
};

// The nine keys of a task section, and the Keep rules, which are only ever
// read.
struct TaskSettingsRec {
  int32_t Active = 0;
  std::string NameDB_full;
  std::string NameDir_dest;
  std::string User;
  std::string Password;
  std::string fn_prefx;
  int32_t Restore = 1;
  int32_t ZIP = 0;
  int32_t DelTmpFile = 0;
  int32_t Keep = 0;         // newest runs to keep in NameDir_dest; 0 keeps all
  int32_t KeepDaily = 0;    // days with a good run whose newest good run is kept
  int32_t KeepWeekly = 0;   // the same for ISO weeks
  int32_t KeepMonthly = 0;  // the same for months
  // Where a good run's files are copied as well: a folder with its final
  // separator or an rclone remote NAME:PATH; "" for no copy. Only read.
  std::string CopyTo;
  // The Keep rules of the copies, only read; all 0: the copies go with
  // their runs' files by the rules above.
  int32_t CopyKeep = 0;
  int32_t CopyKeepDaily = 0;
  int32_t CopyKeepWeekly = 0;
  int32_t CopyKeepMonthly = 0;
};

// The four file names of one run.
struct RunArtifactsRec {
  // The absolute folder the gate opened, with its separator: the names
  // below are this folder followed by a bare name.
  std::string Folder;
  std::string BaseName;
  std::string RestoreName;
  std::string LogName;
  std::string ArchiveName;
};

// Where the program keeps its own files.
struct ProgramFilesRec {
  std::string ProgramDir;    // the executable's folder, with its final separator
  std::string SettingsPath;  // ProgramDir + "vorta_lemsk.ini"
  // The optional file beside the executable that the program only reads:
  // fallback credentials and run options. ProgramDir + "vorta_lemsk.cfg".
  std::string ConfigPath;
  // What each run did, written by the runs themselves: ProgramDir +
  // "vorta_lemsk.runs" (run_record.h).
  std::string RecordPath;
};

// How the run archives: the program's own ZIP writer or the external
// archiver ([Run] Archiver, ArchiveLevel, ArchiveThreads, ArchiveEngine in the
// options file).
struct ArchiverRec {
  bool builtin = false;
  int level = 6;           // 1..9
  int threads = 0;         // 0: one per core
  bool zlib_only = false;  // ArchiveEngine=zlib: zlib at every level
};

// rclone as vorta_lemsk.cfg names it ([Run] Rclone, RcloneConfig, CopyTimeout).
struct RcloneRec {
  std::string program;  // as the run starts it: a relative path resolved
  std::string config;   // the configuration file rclone gets; "" for none named
  int timeout = 60;     // seconds without progress that an rclone call may take
};

// One run of a task as the driver and the task preparation settle it; the
// backup run's steps read it and change nothing of it.
struct RunContext {
  std::string TaskName;
  ToolPathsRec ToolPaths;        // as the tools are started: relative paths resolved
  TaskSettingsRec TaskSettings;  // credentials settled, NameDir_dest with its separator
  RunArtifactsRec RunArtifacts;
  std::string RecordPath;  // the run record, ProgramFilesRec's
  ArchiverRec Archiver;
  RcloneRec Rclone;
  // Whether folder gates check owners and rights ([Run] TrustDestination
  // not set): the destination's and a CopyTo folder's.
  bool CheckFolderRights = true;
};
