// The program's one way to "now": every clock reading goes through
// ClockSource, which tests may replace.
#pragma once

#include <string>

#include "platform.h"

// The clock the program reads; ReadLocalClock unless a test replaces it.
extern LocalTime (*ClockSource)();

// The date-and-time text of `t`: the user's short date, a blank and the
// user's long time; the date alone at exactly 00:00:00.
std::string DateTimeText(const LocalTime& t);
// DateTimeText of a fresh clock reading.
std::string NowDateTimeText();
