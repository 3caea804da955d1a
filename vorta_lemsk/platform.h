// What the program needs of its platform beyond the modules: its own path
// and command line, the local clock and its texts, and the platform's
// built-in values. One implementation per platform (platform-win32.cpp,
// platform-posix.cpp).
#pragma once

#include <string>

// A reading of the local clock.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The running executable's full path, as the system reports it.
std::string ExecutablePath();
// The command line as the process received it (POSIX: argv items, each in
// double quotes, joined by one blank).
std::string RawCommandLine();
// Keeps argc/argv for RawCommandLine where the platform needs them.
void SetProgramArguments(int argc, char** argv);

// Reads the local clock.
LocalTime ReadLocalClock();
// The date in the user's short date format (POSIX: dd.MM.yyyy).
std::string ShortDateText(const LocalTime& t);
// The time in the user's long time format (POSIX: HH:mm:ss).
std::string LongTimeText(const LocalTime& t);

// Built-in values of this platform.
extern const char* const kProgramName;          // "vorta_lemsk.exe" / "vorta_lemsk"
extern const char* const kDefaultGbakPath;      // gbak's usual location
extern const char* const kDefaultArchiverPath;  // the archiver's usual location
extern const char* const kExampleDatabase;      // template "NameDB_full"
