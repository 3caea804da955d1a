/*
 * Turns day-first dates and times into checked parts, then into decimal numbers, and joins both
 * numbers into one sortable stamp. The date and time parsers work on fixed positions after
 * trimming, while free-form times are first split at delimiters and rebuilt with two-digit parts.
 * The stamp takes that second path before the strict time parser, so loosely written times still
 * read. Failure travels as false from the parsers and as a sentinel number from the conversions.
 */
#include "date_text.h"

#include <utility>

namespace {

// Written between the parts of a rebuilt time text.
constexpr char kTimeSeparator = ':';

const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

CharSet BuildTimeDelimiters() {
  CharSet set;
  for (unsigned char byte : {32, 45, 46, 58, 59, 230, 254}) set.set(byte);
  return set;
}

bool IsLeapYear(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Converts the slice of `text` from 1-based `first`, `count` characters long.
bool ConvertField(const std::string& text, std::string::size_type first,
                  std::string::size_type count, int32_t& value) {
  // substr throws when the start lies past the end, so callers check the text's length first.
  return TextToInt32(text.substr(first - 1, count), value);
}

// Two digits: a "0" in front of values below 10.
std::string TwoDigits(int32_t value) { return PadText(std::to_string(value), '0', 2, false); }

// Converts token `index` of a time text and tests it against 0..`max`.
bool TimeToken(const std::string& text, uint8_t index, int32_t max, bool& present, int32_t& value) {
  std::string token;
  // Kept apart from the result so that the caller can tell a missing token from one that does not
  // read.
  present = ExtractToken(TimeDelimiters, text, index, token);
  return present && TextToInt32(token, value) && value >= 0 && value <= max;
}

}  // namespace

// Filled at start-up; initialisers of globals in other sources cannot count on it being ready.
const CharSet TimeDelimiters = BuildTimeDelimiters();

void DaysInMonth(uint16_t year, uint16_t month, int32_t& days, bool& valid) {
  days = 0;
  valid = false;
  if (month == 0 || month >= 13) return;
  valid = true;
  days = kMonthDays[month - 1];
  if (month == 2 && IsLeapYear(year)) days = 29;
}

int32_t MonthLength(uint16_t year, uint16_t month) {
  int32_t days;
  bool valid;
  DaysInMonth(year, month, days, valid);
  return valid ? days : -1;
}

bool ParseDateText(std::string text, uint16_t& year, uint16_t& month, uint16_t& day) {
  year = month = day = 0;
  TrimSpaces(text);
  const auto length = text.size();
  if (length != 8 && length != 10) return false;

  int32_t value;
  // The year comes first because the day's limit depends on it: 29 February passes only in a leap
  // year. The characters between the fields are not examined.
  if (!ConvertField(text, 7, length - 6, value)) return false;
  // The century of a two-digit year is decided on the signed value, so
  // "-1" lands in 1999 rather than wrapping.
  uint16_t y = static_cast<uint16_t>(value);
  // "15" gives 2015, "16" gives 1916.
  if (length == 8) y = static_cast<uint16_t>(value < 16 ? 2000 + value : 1900 + value);

  if (!ConvertField(text, 4, 2, value)) return false;
  const uint16_t m = static_cast<uint16_t>(value);
  if (m < 1 || m > 12) return false;

  if (!ConvertField(text, 1, 2, value)) return false;
  const uint16_t d = static_cast<uint16_t>(value);
  if (d < 1 || d > MonthLength(y, m)) return false;

  year = y;
  month = m;
  day = d;
  return true;
}

bool ParseTimeText(std::string text, uint16_t& hour, uint16_t& minute, uint16_t& second) {
  hour = minute = second = 0;
  TrimSpaces(text);
  const auto length = text.size();
  if (length != 5 && length != 8) return false;

  int32_t value;
  uint16_t s = 0;
  if (length == 8) {
    if (!ConvertField(text, 7, 2, value)) return false;
    s = static_cast<uint16_t>(value);
    // A negative value has wrapped to a large unsigned one ("-1" is 65535), so the upper bound
    // rejects it too.
    if (s >= 60) return false;
  }
  if (!ConvertField(text, 4, 2, value)) return false;
  const uint16_t m = static_cast<uint16_t>(value);
  if (m >= 60) return false;
  if (!ConvertField(text, 1, 2, value)) return false;
  const uint16_t h = static_cast<uint16_t>(value);
  if (h >= 24) return false;

  hour = h;
  minute = m;
  second = s;
  return true;
}

int32_t DateTextToNumber(std::string text) {
  uint16_t year, month, day;
  if (!ParseDateText(std::move(text), year, month, day)) return 0;
  // A valid date never yields 0, as month and day are at least 1; even year 65535 fits in 32 bits.
  return int32_t{year} * 10000 + int32_t{month} * 100 + int32_t{day};
}

int32_t TimeTextToNumber(std::string text) {
  uint16_t hour, minute, second;
  // Midnight is 0, so failure needs a negative number.
  if (!ParseTimeText(std::move(text), hour, minute, second)) return -1;
  return int32_t{hour} * 10000 + int32_t{minute} * 100 + int32_t{second};
}

bool NormalizeTimeText(std::string& text) {
  std::string result = text;
  bool ok = false;
  bool present;
  int32_t hour, minute, second;
  if (TimeToken(text, 1, 23, present, hour) && TimeToken(text, 2, 59, present, minute)) {
    ok = true;
    result = TwoDigits(hour) + kTimeSeparator + TwoDigits(minute);
    // A third token that does not read drops the seconds and the success,
    // but keeps hour and minute.
    if (TimeToken(text, 3, 59, present, second)) {
      result += kTimeSeparator + TwoDigits(second);
    } else if (present) {
      // "12:30:75" ends as "12:30" with false.
      ok = false;
    }
  }
  text = result;
  return ok;
}

std::string NormalizedTimeCopy(std::string text) {
  NormalizeTimeText(text);
  return text;
}

std::string StampFromTexts(std::string date_text, std::string time_text) {
  TrimSpaces(date_text);
  const std::string time = NormalizedTimeCopy(std::move(time_text));
  const int32_t date_number = DateTextToNumber(date_text);
  // "7.5" arrives as "07:05" and gives 70500, padded below to "070500". The normaliser's result is
  // not checked, so unreadable seconds count as 00.
  const int32_t time_number = TimeTextToNumber(time);
  return PadText(std::to_string(date_number), '0', 8, false) +
         PadText(std::to_string(time_number), '0', 6, false);
}
