/*
 * Checks the text helpers, the code-page search functions and the SHA-256 code against fixed
 * expected results. Most tests walk a table of rows: each row gives an input and what must come
 * back, and the loop prints the input when a check fails. Two constants read once at start-up, the
 * lead bytes of code page 932 and whether there are any, choose which expected result applies on
 * this system. Apart from such constants the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "code_page.h"
#include "sha256.h"
#include "str_util.h"
#include "test_support.h"

namespace {

// Two separators in one set, so that a mixed run such as " : " has to be handled as one gap, by
// trimming and by token scanning alike.
const CharSet kSpaceColon = MakeCharSet(" :");

TEST(Trim, SpacesOnlyAndOnlyAtTheEnds) {
  struct Case {
    std::string in, right, left, both;
  };
  const Case cases[] = {
      {"  a b  ", "  a b", "a b  ", "a b"},
      {"", "", "", ""},
      {"    ", "", "", ""},
      {"x \t ", "x \t", "x \t ", "x \t"},  // a tab is no space and stops the trim
      {"\t x\n", "\t x\n", "\t x\n", "\t x\n"},
      {" \xE6\xFE ", " \xE6\xFE", "\xE6\xFE ", "\xE6\xFE"},  // bytes above 127 are ordinary
  };
  for (const Case& c : cases) {
    // The three trims edit their argument in place, so each works on a fresh copy; one shared
    // string would reach the second trim already shortened.
    std::string right = c.in, left = c.in, both = c.in;
    TrimRightSpaces(right);
    TrimLeftSpaces(left);
    TrimSpaces(both);
    EXPECT_EQ(right, c.right) << '"' << c.in << '"';
    EXPECT_EQ(left, c.left) << '"' << c.in << '"';
    EXPECT_EQ(both, c.both) << '"' << c.in << '"';
    EXPECT_EQ(TrimmedCopy(c.in), c.both);
  }
}

TEST(Trim, TrimmedCopyLeavesTheCallersText) {
  const std::string text = "  a  ";
  EXPECT_EQ(TrimmedCopy(text), "a");
  EXPECT_EQ(text, "  a  ");
}

// Only members at the ends go: ":: a:b ::" loses three characters on each side and keeps the colon
// between a and b. Text made of members alone becomes empty. The last two checks build on each
// other: ",a," first loses its right comma, and the left trim then works on ",a".
TEST(Trim, CharSetTrimsMembersAtBothEnds) {
  std::string text = ":: a:b ::";
  TrimCharSet(kSpaceColon, text);
  EXPECT_EQ(text, "a:b");
  text = "::";
  TrimCharSet(kSpaceColon, text);
  EXPECT_EQ(text, "");
  text = ",a,";
  TrimRightCharSet(MakeCharSet(","), text);
  EXPECT_EQ(text, ",a");
  TrimLeftCharSet(MakeCharSet(","), text);
  EXPECT_EQ(text, "a");
}

// The fill goes in front unless at_end is set, and its count is the width less the length: "7" to
// width 3 takes two zeros. A width at or below the length, zero and negative ones included, leaves
// the text as it is. A sign gets no special place, so "-1" to width 6 becomes "0000-1". The
// copying and the in-place form must agree on each row.
TEST(Pad, PadsToWidthAndNeverShortens) {
  struct Case {
    std::string in;
    char fill;
    int32_t width;
    bool at_end;
    std::string out;
  };
  const Case cases[] = {
      {"7", '0', 3, false, "007"},       {"ab", '*', 4, true, "ab**"},
      {"12345", '0', 3, false, "12345"}, {"-1", '0', 6, false, "0000-1"},
      {"abc", '0', 3, false, "abc"},     {"", ' ', 2, true, "  "},
      {"x", '0', 0, false, "x"},         {"x", '0', -5, true, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadText(c.in, c.fill, c.width, c.at_end), c.out) << c.in << " " << c.width;
    std::string in_place = c.in;
    PadInPlace(in_place, c.fill, c.width, c.at_end);
    EXPECT_EQ(in_place, c.out);
  }
}

// Positions count from 1 in the text after trimming, not in the caller's text: " 10 : 20 " is
// scanned as "10 : 20", where "20" starts at 6. Index 0 asks for the whole prepared text and gives
// start 0, as a failed search does, so only the status tells the two apart. A run of separators
// counts as one, which makes "20" the second token of "10::20". Status 4 comes back for an index
// past the last token, 6 for a token wanted from text that is all separators.
TEST(Token, ScanGivesTokenStatusAndStartInThePreparedText) {
  struct Case {
    CharSet set;
    std::string text;
    uint8_t index;
    std::string token;
    uint16_t status;
    int32_t start;
  };
  const CharSet comma = MakeCharSet(",");
  const Case cases[] = {
      {kSpaceColon, " 10 : 20 ", 2, "20", 0, 6},
      {kSpaceColon, " 10 : 20 ", 1, "10", 0, 1},
      {kSpaceColon, " 10 : 20 ", 3, "", 4, 0},
      {kSpaceColon, " 10 : 20 ", 0, "10 : 20", 0, 0},
      {kSpaceColon, "10::20", 2, "20", 0, 5},
      {kSpaceColon, "::", 1, "", 6, 0},
      {kSpaceColon, "::", 0, "", 0, 0},
      {comma, "a, ,", 1, "a", 0, 1},  // prepared as "a,"
      {comma, "a, ,", 2, "", 4, 0},
      {comma, "a,   ,b", 2, "", 0, 3},  // a piece of spaces is a token
      {comma, "a,   ,b", 3, "b", 0, 7},
  };
  for (const Case& c : cases) {
    // The outputs start with values no row expects, so a scan that left one of them untouched on
    // failure would be noticed.
    std::string token = "junk";
    uint16_t status = 99;
    int32_t start = 99;
    ScanToken(c.set, c.text, c.index, start, token, status);
    EXPECT_EQ(token, c.token) << '"' << c.text << "\" #" << int(c.index);
    EXPECT_EQ(status, c.status) << '"' << c.text << "\" #" << int(c.index);
    EXPECT_EQ(start, c.start) << '"' << c.text << "\" #" << int(c.index);
  }
}

// An empty token is not the same as a missing one. With index 0, "::" is found and empty, while "
// " and "" are not found. Whenever the answer is false the token must come back empty, not as the
// "junk" it held before.
TEST(Token, ExtractReportsWhetherTheTokenWasFound) {
  struct Case {
    std::string text;
    uint8_t index;
    bool found;
    std::string token;
  };
  const Case cases[] = {
      {" 10 : 20 ", 2, true, "20"}, {" 10 : 20 ", 3, false, ""}, {"   ", 0, false, ""},
      {"   ", 1, false, ""},        {"::", 1, false, ""},        {"::", 0, true, ""},
      {"", 0, false, ""},
  };
  for (const Case& c : cases) {
    std::string token = "junk";
    EXPECT_EQ(ExtractToken(kSpaceColon, c.text, c.index, token), c.found) << '"' << c.text << '"';
    EXPECT_EQ(token, c.token);
  }
  std::string token;
  // Here the second piece is three spaces: it is found, yet comes back trimmed to nothing. A
  // caller has to look at the returned bool, since the token alone cannot show this.
  EXPECT_TRUE(ExtractToken(MakeCharSet(","), "a,   ,b", 2, token));
  EXPECT_EQ(token, "");
}

// Decimal numbers must fit the signed range, but hex ones may fill all 32 bits and are taken as a
// bit pattern: "$FFFFFFFF" is -1, and "$100000000" needs a 33rd bit and is refused. Leading spaces
// are accepted, trailing ones are not. A sign goes with decimal digits only, so "-$10" fails, and
// a prefix or sign with no digit after it fails too.
TEST(TextToInt32, AcceptsWholeDecimalAndHexNumbersOnly) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"1", true, 1},
      {"-5", true, -5},
      {"+7", true, 7},
      {"   42", true, 42},
      {"0x10", true, 16},
      {"0X10", true, 16},
      {"$10", true, 16},
      {"x10", true, 16},
      {"X1f", true, 31},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"007", true, 7},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"yes", false, 0},
      {"1a", false, 0},
      {"- 5", false, 0},
      {"5 ", false, 0},
      {"-$10", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"+", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(TextToInt32(c.text, value), c.ok) << '"' << c.text << '"';
    // What the value holds after a refusal is left open; only the returned bool is checked then.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(CommandLine, SplitsAsTheSystemHandsItems) {
  using Items = std::vector<std::string>;
  struct Case {
    std::string line;
    Items items;
  };
  // As the C runtime gives argv: what a caller quoted by its rules
  // comes back exactly, an empty item included.
  const Case cases[] = {
      {"prog Nightly", {"prog", "Nightly"}},
      {"\"C:\\My Dir\\prog.exe\" \"My Task\"", {"C:\\My Dir\\prog.exe", "My Task"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"\" P", {"prog", "", "P"}},
      {"prog \"a\\\"b\"", {"prog", "a\"b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog C:\\Dir\\ x", {"prog", "C:\\Dir\\", "x"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog \"   \"", {"prog", "   "}},
      {"prog ab\"c d\"e", {"prog", "abc de"}},
      {"prog\t\x01 a  b ", {"prog", "\x01", "a", "b"}},
      {"prog \"open to the end", {"prog", "open to the end"}},
      {"C:\\a\\\"b c\"\\prog.exe x", {"C:\\a\\b c\\prog.exe", "x"}},
      {"", {}},
      {"prog \xE6\xFE", {"prog", "\xE6\xFE"}},
  };
  // The empty set means no lead bytes, so each byte is read as a character of its own and the rows
  // hold on every system.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line, CharSet()), c.items) << c.line;
}

TEST(Utf8, EveryByteOutsideAWellFormedSequenceBecomesOneReplacement) {
  // The UTF-8 form of U+FFFD, the replacement character. Bytes that begin a possible character but
  // stop short share one: E8 A1 before "x" gives a single r. ED A0 can begin no valid character,
  // so ED, A0 and 80 get one each.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text, valid;
  } cases[] = {
      {"Nightly", "Nightly"},
      {"B\xC3\xBCro \xE8\xA1\xA8 \xF0\x9F\x98\x80", "B\xC3\xBCro \xE8\xA1\xA8 \xF0\x9F\x98\x80"},
      {"B\xFCro", "B" + r + "ro"},          // code page 1252
      {"\x95\x5C", r + "\\"},               // code page 932
      {"\xC3", r},                          // cut short at the end
      {"\xE8\xA1x", r + "x"},               // cut short: one replacement
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\x80\xBF", r + r},                  // stray continuations
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.text;
}

// Code page 932 has the lead bytes 0x81 to 0x9F and 0xE0 to 0xFC; 0x95 0x5C
// is one character, whose second byte has the value of a backslash. On
// POSIX no code page has lead bytes, and every row gives its single-byte
// result.
const CharSet kLead932 = LeadBytesOf(932);
// Must stay below kLead932: constants in one file are set up from top to bottom, and this one
// reads the other.
const bool kDoubleByte = kLead932.any();

TEST(CodePage, LeadBytesAreTheSystemsAndOnlyOnWindows) {
  CharSet expected;
  for (unsigned byte = 0x81; byte <= 0x9F; ++byte) expected.set(byte);
  for (unsigned byte = 0xE0; byte <= 0xFC; ++byte) expected.set(byte);
  if (kSep == '\\') {
    EXPECT_EQ(kLead932, expected);
  } else {
    EXPECT_TRUE(kLead932.none());
    EXPECT_TRUE(ActiveLeadBytes().none());
  }
  // UTF-8 (65001) has characters of several bytes but no lead bytes in the code-page sense, so its
  // set is empty, like that of a single-byte page.
  EXPECT_TRUE(LeadBytesOf(1252).none());
  EXPECT_TRUE(LeadBytesOf(65001).none());
}

// A double-byte character is never found, nor is the byte after it, and
// the program's own split keeps it in its item.
TEST(CodePage, ADoubleByteCharacterIsOneCharacter) {
  // Pairs can only be told by reading from the front. In three bytes 0x95 and a backslash, the
  // first two form one character and the third takes the backslash, so nothing is found, although
  // a single-byte search finds position 3. In "x", 0x95, backslash, quote, the pair hides the
  // backslash at 2 and leaves the quote at 3. A lead byte at the very end has no partner and is no
  // match either.
  struct Case {
    std::string text;
    std::string::size_type first, last;            // of "\\\"" from 0, single-byte
    std::string::size_type first_dbcs, last_dbcs;  // in code page 932
  };
  const auto npos = std::string::npos;
  const Case cases[] = {
      {"a\\b\\", 1, 3, 1, 3},           {"\x95\\", 1, 1, npos, npos},
      {"\\\\s\x95\\\\x", 0, 5, 0, 5},   {"x\x95\\\"", 2, 3, 3, 3},
      {"\x95", npos, npos, npos, npos}, {"\x95\x95\x95\\", 3, 3, npos, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstOf(c.text, "\\\"", CharSet()), c.first) << c.text;
    EXPECT_EQ(FindLastOf(c.text, "\\\"", CharSet()), c.last) << c.text;
    EXPECT_EQ(FindFirstOf(c.text, "\\\"", kLead932), kDoubleByte ? c.first_dbcs : c.first)
        << c.text;
    EXPECT_EQ(FindLastOf(c.text, "\\\"", kLead932), kDoubleByte ? c.last_dbcs : c.last) << c.text;
  }
  // The last argument is where the search begins, but the result still counts from the start of
  // the text: from 2 on, past the two leading backslashes, the next one is at 8.
  EXPECT_EQ(FindFirstOf("\\\\server\\share\\", "\\", CharSet(), 2), 8u);

  // A lead byte takes a quote along where the C runtime would; a command
  // line as the system makes it never holds one, so the split is the same.
  using Items = std::vector<std::string>;
  // The backslash of 表 never escapes the quote after it.
  EXPECT_EQ(SplitCommandLine("p \"a \x95\\\" \x95\\", kLead932),
            kDoubleByte ? (Items{"p", "a \x95\\", "\x95\\"}) : (Items{"p", "a \x95\" \x95\\"}));
  // With lead bytes the first quote belongs to 0x95, so quoting never opens there and the space
  // splits the item. Without them the quote opens and the space is kept. The expected text is
  // written as two literals because "\x95a" would be read as one longer hex escape.
  EXPECT_EQ(SplitCommandLine("p \x95\"a b\"", kLead932), kDoubleByte ? (Items{"p", "\x95\"a", "b"})
                                                                     : (Items{"p",
                                                                              "\x95"
                                                                              "a b"}));
}

// The standard vectors (FIPS 180-4 examples, the million "a"), and pieces
// that cross block boundaries in every way give the same hash.
TEST(Sha256, StandardVectorsAndPiecesAtAnyBoundary) {
  EXPECT_EQ(Sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in their block for the end mark and the 8-byte length, so the
  // padding runs into a second block.
  EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own.
  EXPECT_EQ(Sha256Of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  std::string text;
  // The cast keeps the low byte; as 7 is odd, the first 256 bytes all differ, so a misplaced piece
  // changes the hash.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7 + 1);
  const std::string whole = Sha256Of(text);
  // The sizes lie around the 64-byte block and around 55, the most bytes that still share a block
  // with the padding.
  for (const size_t piece : {size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}}) {
    Sha256State state;
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece is usually shorter: in steps of 65 it starts at 260 and has 40 bytes.
      Sha256Update(state, text.data() + at, std::min(piece, text.size() - at));
    }
    EXPECT_EQ(Sha256Hex(state), whole) << piece;
  }
}

}  // namespace
