#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "date_text.h"

namespace {

TEST(MonthLength, FollowsTheGregorianCalendar) {
  struct Case {
    uint16_t year, month;
    int32_t days;
  } const cases[] = {
      {2006, 1, 31}, {2006, 2, 28}, {2006, 4, 30}, {2006, 12, 31}, {2000, 2, 29},     {2004, 2, 29},
      {1900, 2, 28}, {2100, 2, 28}, {2006, 0, -1}, {2006, 13, -1}, {2006, 65535, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonthLength(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

TEST(MonthLength, InvalidMonthGivesNoDays) {
  int32_t days = 99;
  bool valid = true;
  DaysInMonth(2006, 13, days, valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(days, 0);
  DaysInMonth(2004, 2, days, valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(days, 29);
}

TEST(DateText, Numbers) {
  struct Case {
    const char* text;
    int32_t number;
  } const cases[] = {
      {"15.01.2006", 20060115},
      {"15/01/2006", 20060115},  // any character at the separator places
      {"15011 2006", 20061115},  // even a digit or a space
      {"  15.01.2006  ", 20060115},
      {"31.12.2006", 20061231},
      {"29.02.2000", 20000229},
      {"29.02.2004", 20040229},
      {"29.02.04", 20040229},
      {"29.02.1900", 0},
      {"29.02.2006", 0},
      {"31.04.2006", 0},
      {"01.01.15", 20150101},
      {"01.01.16", 19160101},
      {"01.01.99", 19990101},
      {"01.01.-1", 19990101},     // the century is chosen on the signed value
      {"01.01.-001", 655350101},  // a four-digit year keeps its low 16 bits
      {"05/01/2006", 20060105},   // always day first
      {"01/15/2006", 0},
      {"1.1.2006", 0},  // eight characters, but the day field is "1."
      {"15.1.2006", 0},
      {"15.01.20066", 0},
      {"", 0},
      {"01. 1.2006", 20060101},  // leading spaces of a field are skipped
      {"01.1 .2006", 0},         // trailing ones are not
      {"15.01. 206", 2060115},
      {"00.01.2006", 0},
      {"32.01.2006", 0},
      {"01.00.2006", 0},
      {"01.13.2006", 0},
      {"01.-1.2006", 0},  // a negative field fails every range test
      {"-1.01.2006", 0},
      {"ab.01.2006", 0},
      {"$F.01.2006", 20060115},  // hexadecimal fields
      {"x9.01.2006", 20060109},
      {"01.01.0x7D", 1250101},
      {"01.01.X7D6", 20060101},
      {"+1.01.2006", 20060101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTextToNumber(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(DateText, FailureClearsEveryField) {
  uint16_t year = 1, month = 2, day = 3;
  EXPECT_FALSE(ParseDateText("31.04.2006", year, month, day));
  EXPECT_EQ(year, 0);
  EXPECT_EQ(month, 0);
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(ParseDateText("05.01.06", year, month, day));
  EXPECT_EQ(year, 2006);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 5);
}

TEST(TimeText, Numbers) {
  struct Case {
    const char* text;
    int32_t number;
  } const cases[] = {
      {"09:05:07", 90507},
      {"23:59:59", 235959},
      {"00:00", 0},  // the valid midnight, not the failure value
      {"00:00:00", 0},
      {"  12:34  ", 123400},
      {"12x34", 123400},  // the separator places are not looked at
      {"12345659", 124559},
      {"09: 5:07", 90507},
      {"24:00", -1},
      {"23:60", -1},
      {"23:59:60", -1},
      {"7:05", -1},
      {"9:05:07", -1},
      {"09:05:7 ", -1},  // trimmed to seven characters
      {"-1:05", -1},
      {"ab:cd", -1},
      {"", -1},
      {"09:05:07 PM", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeTextToNumber(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(TimeText, FailureClearsEveryField) {
  uint16_t hour = 1, minute = 2, second = 3;
  EXPECT_FALSE(ParseTimeText("12:34:60", hour, minute, second));
  EXPECT_EQ(hour, 0);
  EXPECT_EQ(minute, 0);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(ParseTimeText("12:34", hour, minute, second));
  EXPECT_EQ(hour, 12);
  EXPECT_EQ(minute, 34);
  EXPECT_EQ(second, 0);
}

// The seven separators of a free-form time text split it into its fields;
// their neighbours in the byte table do not.
TEST(NormalizeTime, SeparatesAtTheSevenDelimitersOnly) {
  for (const unsigned byte : {32u, 45u, 46u, 58u, 59u, 230u, 254u}) {
    const std::string text = std::string("9") + static_cast<char>(byte) + "5";
    EXPECT_EQ(NormalizedTimeCopy(text), "09:05") << byte;
  }
  for (const unsigned byte : {44u, 47u, 229u, 231u, 253u, 255u}) {
    const std::string text = std::string("9") + static_cast<char>(byte) + "5";
    EXPECT_EQ(NormalizedTimeCopy(text), text) << byte;
  }
}

TEST(NormalizeTime, Table) {
  struct Case {
    std::string text;
    std::string after;
    bool ok;
  } const cases[] = {
      {"9.5", "09:05", true},
      {"9:05:07 PM", "09:05:07", true},  // the fourth token is never looked at
      {"0:0:0", "00:00:00", true},
      {"23;59;59", "23:59:59", true},
      {" 9 - 5 ", "09:05", true},
      {"9::5", "09:05", true},
      {"-1:05", "01:05", true},  // "-" separates, it is no sign here
      {"+9:05", "09:05", true},
      {"$A:05", "10:05", true},
      {std::string("3\xE6") + "04\xFE" + "05", "03:04:05", true},
      {"10:20:75", "10:20", false},  // a bad third token drops the seconds
      {"9:05:xx", "09:05", false},
      {"25:00", "25:00", false},
      {"12:60", "12:60", false},
      {"ab:05", "ab:05", false},
      {"12:ab", "12:ab", false},
      {" 7 ", " 7 ", false},  // unchanged, spaces included
      {"12", "12", false},
      {"9/05", "9/05", false},
      {"AM 9:05:07", "AM 9:05:07", false},
      {"", "", false},
      {"   ", "   ", false},
      {" :-; ", " :-; ", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(NormalizeTimeText(text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(text, c.after) << '"' << c.text << '"';
    EXPECT_EQ(NormalizedTimeCopy(c.text), c.after) << '"' << c.text << '"';
  }
}

TEST(StampFromTexts, Table) {
  struct Case {
    const char* date;
    const char* time;
    const char* stamp;
  } const cases[] = {
      {"15.01.2006", "9:05:07", "20060115090507"},
      {"1/15/2006", "9:05:07", "00000000090507"},
      {"15.01.2006", "0:00:00", "20060115000000"},
      {"15.01.2006", "AM 9:05:07", "200601150000-1"},
      {"15.01.2006", "3:04:05 PM", "20060115030405"},
      {"15.01.2006", "10:20:75", "20060115102000"},
      {"15.01.2006", "12x34", "20060115123400"},  // rejected by the normaliser, read all the same
      {"  05.01.06  ", " 23:59 ", "20060105235900"},
      {"", "", "000000000000-1"},
      // A year text below 0 wraps to a five-digit year: the stamp grows.
      {"15.01.-001", "9:05:07", "655350115090507"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StampFromTexts(c.date, c.time), c.stamp) << '"' << c.date << "\" \"" << c.time << '"';
  }
}

}  // namespace
