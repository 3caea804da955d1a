// The program's process-wide values and the driver's steps.
#pragma once

#include <cstdint>
#include <string>

// The two tool locations of "COMMON".
struct ToolPathsRec {
  std::string fullName_gbak_exe;
  std::string fullName_wzzip_exe;
};

// The nine keys of a task section, and "Keep", which is only ever read.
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
  int32_t Keep = 0;  // newest runs to keep in NameDir_dest; 0 keeps all
};

// The four file names of one run.
struct RunArtifactsRec {
  std::string BaseName;
  std::string RestoreName;
  std::string LogName;
  std::string ArchiveName;
};

// Process-wide values, set once by the driver and its steps.
extern std::string ProgramDir;    // the executable's folder, with its final separator
extern std::string SettingsPath;  // ProgramDir + "vorta_lemsk.ini"
// The optional file beside the executable that the program only reads:
// fallback credentials and run options. ProgramDir + "vorta_lemsk.cfg".
std::string ConfigPath();
extern ToolPathsRec ToolPaths;
extern std::string TaskName;
extern TaskSettingsRec TaskSettings;
extern RunArtifactsRec RunArtifacts;

// Writes the eight "ABOUT" keys, as one group.
void RecordAbout();
// Reads each tool path from "COMMON" and writes it straight back, as one group.
void LoadToolPaths();
// Writes the four usage lines.
void PrintUsage();
// Writes the nine "Example_Task" keys, as one group.
void WriteTaskTemplate();
// Writes the error block: empty line, "Error in : vorta_lemsk " + TaskName,
// `detail` when not empty, empty line.
void ShowTaskError(const std::string& detail = std::string());

// Runs the program once from top to bottom; returns the exit code: 1 after
// an unhandled error, else 0, or with [Run] ExitCodes in "vorta_lemsk.cfg"
// the code of the outcome (ExitCodeFor).
int RunProgram();
