/*
 * Formats a clock reading as zero-padded date and time texts, such as 05.03.2024 and 14:07:09,
 * with fixed separators.
 */
#include "local_time.h"

#include <cstdio>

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
