/*
 * Turns clock readings into text, with the time source held in a replaceable function pointer.
 */
#include "clock.h"

LocalTime (*ClockSource)() = ReadLocalClock;

std::string DateTimeText(const LocalTime& t) {
  if (t.hour == 0 && t.minute == 0 && t.second == 0) return ShortDateText(t);
  return ShortDateText(t) + " " + LongTimeText(t);
}

std::string NowDateTimeText() { return DateTimeText(ClockSource()); }
