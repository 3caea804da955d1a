// Date and time texts: validation of the fixed shapes dd?mm?yy[yy] and
// hh?mm[?ss], their numbers YYYYMMDD and HHMMSS, the normaliser of free-form
// time texts, and the stamp YYYYMMDDHHMMSS.
#pragma once

#include <cstdint>
#include <string>

#include "str_util.h"

// The separators of free-form time texts: space - . : ; and bytes 230, 254.
extern const CharSet TimeDelimiters;

// Sets `days` to the length of `month` in `year` and `valid` to true; for a
// month outside 1..12, days 0 and valid false.
void DaysInMonth(uint16_t year, uint16_t month, int32_t& days, bool& valid);
// Returns the days of the month, or -1 for a month outside 1..12.
int32_t MonthLength(uint16_t year, uint16_t month);

// Reads a day-first date text of 8 or 10 characters; false (and all 0) when invalid.
bool ParseDateText(std::string text, uint16_t& year, uint16_t& month, uint16_t& day);
// Reads a time text of 5 or 8 characters; false (and all 0) when invalid.
bool ParseTimeText(std::string text, uint16_t& hour, uint16_t& minute, uint16_t& second);

// Returns YYYYMMDD, or 0 when the text holds no valid date.
int32_t DateTextToNumber(std::string text);
// Returns HHMMSS, or -1 when the text holds no valid time.
int32_t TimeTextToNumber(std::string text);

// Rewrites a free-form time text as HH:MM or HH:MM:SS, in place; returns
// false (text unchanged, or HH:MM when only the seconds fail) when it cannot.
bool NormalizeTimeText(std::string& text);
// Returns the text as NormalizeTimeText leaves it.
std::string NormalizedTimeCopy(std::string text);

// Returns the stamp YYYYMMDDHHMMSS of a date text and a time text;
// "00000000" for a date and "0000-1" for a time that does not read. It has
// 14 characters unless the year read lies past 9999, as a four-character
// year text below 0 gives once it wraps to 16 bits ("-001" is 65535).
std::string StampFromTexts(std::string date_text, std::string time_text);
