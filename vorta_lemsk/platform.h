// What the program needs of its platform beyond the modules: its own path
// and command line, the local clock and its texts, and the platform's
// built-in values. One implementation per platform (platform-win32.cpp,
// platform-posix.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "local_time.h"

// The running executable's full path, as the system reports it.
std::string ExecutablePath();
// The program's arguments, without the program itself: Windows splits its
// raw command line by the C runtime's rules (SplitCommandLine); POSIX takes
// argv's items as they are. An empty item stays.
std::vector<std::string> ProgramArguments();
// Keeps argc/argv for ProgramArguments where the platform needs them.
void SetProgramArguments(int argc, char** argv);
// Sets the process up before anything else runs. POSIX: SIGPIPE is
// ignored, so that a closed console is a failed write like any other,
// SIGCHLD has its default, so that every tool's end can be read, and
// on Linux the process cannot be dumped, since a typed password lives in
// its memory; 077 is added to the umask, so that the files of a run and of
// its tools are the owner's only. Last, the program's keeper starts
// (keeper.h): on POSIX what returns is the worker, a child of the process
// that was started.
void PrepareProcess();

// Opens an anonymous scratch file for reading and writing, removed when it
// is closed (also when the process ends); nullptr when none can be made.
std::FILE* OpenScratchFile();

// Reads the local clock.
LocalTime ReadLocalClock();
// The running process's id.
unsigned long CurrentProcessId();
// This machine's name as the system gives it (POSIX: gethostname; Windows:
// the NetBIOS computer name); "host" when it gives none.
std::string HostName();
// The date in the user's short date format (POSIX: dd.MM.yyyy).
std::string ShortDateText(const LocalTime& t);
// The time in the user's long time format (POSIX: HH:mm:ss).
std::string LongTimeText(const LocalTime& t);

// `text` of the system's narrow character set in UTF-8: Windows converts
// from the active ANSI code page; POSIX texts are bytes and stay as they
// are. (A byte that is not UTF-8 may remain: see ValidUtf8.)
std::string SystemTextToUtf8(const std::string& text);

// Built-in values of this platform.
extern const char* const kProgramName;          // "vorta_lemsk.exe" / "vorta_lemsk"
extern const char* const kDefaultGbakPath;      // gbak's usual location
extern const char* const kDefaultArchiverPath;  // the archiver's usual location
extern const char* const kDefaultRclonePath;    // rclone's usual location
extern const char* const kExampleDatabase;      // template "NameDB_full"
extern const char* const kPlatformName;         // "Windows" / "Linux"
extern const char* const kNullDevice;           // "NUL" / "/dev/null"
// The system's own way to ask a program for its usage ("/?" on Windows);
// "" where there is none beyond the options.
extern const char* const kSystemHelpSwitch;
// True where the archiver stores a file by the path it is given (Info-ZIP)
// rather than by its bare name (WZZIP.EXE).
extern const bool kArchiverStoresPaths;
