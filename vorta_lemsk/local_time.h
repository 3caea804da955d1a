// A reading of the local clock and its fixed texts, which every platform
// reads the same.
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

// The date of `t` as dd.MM.yyyy and its time as HH:mm:ss: the fixed forms
// of file-name stamps, and POSIX's short date and long time.
std::string FixedDateText(const LocalTime& t);
std::string FixedTimeText(const LocalTime& t);
