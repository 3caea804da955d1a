#include "clock.h"

#include <cstdio>

LocalTime (*ClockSource)() = ReadLocalClock;

std::string FixedDateText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
  return text;
}

std::string FixedTimeText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string DateTimeText(const LocalTime& t) {
  if (t.hour == 0 && t.minute == 0 && t.second == 0) return ShortDateText(t);
  return ShortDateText(t) + " " + LongTimeText(t);
}

std::string NowDateTimeText() { return DateTimeText(ClockSource()); }
