// The text, time and colour helpers, as tables of cases.
#include "Utility/Misc.h"
#include "Utility/Gtk/Colour.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>

namespace misc = ombrix::misc;

namespace {

// For helpers that take one text and return one; tests with more parameters declare their own
// Case.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(MiscTime, PathTimestampPutsTheDayBeforeTheMonth) {
  std::tm when{};
  when.tm_year = 2017 - 1900;
  // Months count from zero in std::tm, so 2 is March. With day 5 the result reads 2017-05-03:
  // year, day, month.
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  // Lets mktime work out daylight saving for the local zone. A fixed value could move the hour by
  // one.
  when.tm_isdst = -1;
  EXPECT_EQ(misc::timestamp_for_path(std::mktime(&when)), "2017-05-03_14-07-09");
  // The version without an argument uses the current time, so only its length of 19 characters can
  // be checked.
  EXPECT_EQ(misc::timestamp_for_path().size(), std::string("2017-05-03_14-07-09").size());
}

TEST(MiscTime, LogTimestampWithMillis) {
  misc::DateTime second(g_date_time_new_local(2017, 3, 5, 9, 5, 3));
  // The first number is in microseconds: 7000 gives .007, padded to three digits, and 999999 gives
  // .999, cut off and not rounded up into the next second.
  const std::vector<std::pair<GTimeSpan, std::string>> cases = {
      {7000, "09:05:03.007"}, {0, "09:05:03.000"}, {999999, "09:05:03.999"}, {123456, "09:05:03.123"}};
  for (const auto& [micros, expected] : cases) {
    misc::DateTime when(g_date_time_add(second.get(), micros));
    EXPECT_EQ(misc::timestamp(when.get(), true), expected);
    EXPECT_EQ(misc::timestamp(when.get(), false), "09:05:03");
  }
  const std::string now = misc::timestamp(true);
  // Eight characters of time, the point and three digits. Stops here if the text is shorter, as
  // the next line reads by index.
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(now[8], '.');
}

TEST(MiscTime, NumericTimestampIsTheEpochSeconds) {
  // Two clock readings around the call bracket the value, so the test holds even if the second
  // changes in between.
  const long before = static_cast<long>(std::time(nullptr));
  const std::string text = misc::timestamp_numeric();
  const long after = static_cast<long>(std::time(nullptr));
  // Checked first because std::stol would throw on an empty text or one without leading digits.
  ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
  EXPECT_GE(std::stol(text), before);
  EXPECT_LE(std::stol(text), after);
}

TEST(MiscTime, Durations) {
  // Milliseconds are cut off, so 59999 is still 59 seconds. Hours do not wrap into days: 360000000
  // ms gives 100 hours, with a third digit.
  const std::vector<std::pair<int64_t, std::string>> cases = {{0, "00:00:00"},
                                                              {3723000, "01:02:03"},
                                                              {59999, "00:00:59"},
                                                              {360000000, "100:00:00"},
                                                              {61000, "00:01:01"}};
  for (const auto& [millis, expected] : cases)
    EXPECT_EQ(misc::format_duration(millis), expected) << millis;
}

TEST(MiscTime, ParseTime) {
  // Needs at least three fields, so "1:30" gives 0. The first three count as hours, minutes and
  // seconds and further ones are ignored: "1:2:3:4" is 3600 + 120 + 3 = 3723. Each may have a
  // fraction, so 1.5 hours is 5400. A field that is not a number counts as 0, which leaves 62 for
  // "x:1:2".
  const std::vector<std::pair<std::string, double>> cases = {
      {"01:02:03", 3723}, {"1:30", 0}, {"1.5:0:0", 5400},  {"1:2:3:4", 3723},
      {"x:1:2", 62},      {"", 0},     {"0:0:0.25", 0.25}, {"::", 0},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_DOUBLE_EQ(misc::parse_time(text), seconds) << text;
}

TEST(MiscTime, ParseTimeIgnoresTheLocale) {
  // Any locale with a decimal comma would do; the point must still count.
  QUORVIN_REQUIRE_LOCALE("de_DE.UTF-8");
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // A parser that follows the locale would stop at the point here and return 1.
  EXPECT_DOUBLE_EQ(misc::parse_time("0:0:1.5"), 1.5);
  std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(MiscTime, FormatDate) {
  const std::string old = std::setlocale(LC_TIME, nullptr);
  // The AM and PM texts come from the LC_TIME locale, and some locales have none, so it is fixed
  // for the comparison.
  std::setlocale(LC_TIME, "C");
  misc::DateTime morning(g_date_time_new_local(2026, 12, 21, 3, 45, 0));
  misc::DateTime evening(g_date_time_new_local(2026, 12, 21, 15, 5, 0));
  EXPECT_EQ(misc::format_date(morning.get()).value_or("?"), "2026-12-21 03:45 AM");
  EXPECT_EQ(misc::format_date(evening.get()).value_or("?"), "2026-12-21 03:05 PM");
  std::setlocale(LC_TIME, old.c_str());

  // A missing date is a programming error: a critical warning and no text.
  std::string warning;
  // Catches the warning in a string instead of printing it. GLib takes a plain function pointer,
  // so the lambda captures nothing and gets the string through the data argument.
  const GLogFunc previous =
      g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar* message,
                                   gpointer data) { *static_cast<std::string*>(data) = message; },
                                &warning);
  EXPECT_FALSE(misc::format_date(nullptr).has_value());
  // The handler points at a local string, so the old one must be back before the test ends.
  g_log_set_default_handler(previous, nullptr);
  EXPECT_NE(warning.find("date != NULL"), std::string::npos) << warning;
}

TEST(MiscTime, DateTimeFromString) {
  struct Case {
    std::string text;
    bool valid;
    int year, month, day, hour, minute, second;
  };
  // Blank, dash and colon all separate fields, which come in fixed order from year to second.
  // Year, month and day are required; missing or empty time fields count as 0, and anything after
  // the seconds is ignored. A day or an hour outside the calendar, such as 30 February or 25
  // o'clock, gives null.
  const std::vector<Case> cases = {
      {"2017-03-05 14:07:09", true, 2017, 3, 5, 14, 7, 9},
      {"2017-03-05", true, 2017, 3, 5, 0, 0, 0},
      {"  2017:03:05 14  ", true, 2017, 3, 5, 14, 0, 0},
      {"2017-03-05  14", true, 2017, 3, 5, 0, 14, 0}, // two blanks: an empty hour field
      {"2017-03-05 14:07:09 extra", true, 2017, 3, 5, 14, 7, 9},
      {"2017-03", false, 0, 0, 0, 0, 0, 0},
      {"2017-02-30", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
      {"nonsense", false, 0, 0, 0, 0, 0, 0},
      {"2017-03-05 25:00:00", false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    misc::DateTime date = misc::datetime_from_string(c.text);
    ASSERT_EQ(date != nullptr, c.valid) << c.text;
    // The assertion above has passed, so null is the expected result here and there are no fields
    // to read.
    if (!date)
      continue;
    EXPECT_EQ(g_date_time_get_year(date.get()), c.year) << c.text;
    EXPECT_EQ(g_date_time_get_month(date.get()), c.month) << c.text;
    EXPECT_EQ(g_date_time_get_day_of_month(date.get()), c.day) << c.text;
    EXPECT_EQ(g_date_time_get_hour(date.get()), c.hour) << c.text;
    EXPECT_EQ(g_date_time_get_minute(date.get()), c.minute) << c.text;
    EXPECT_EQ(g_date_time_get_second(date.get()), c.second) << c.text;
    // The text is read as UTC, whatever the local time zone is.
    EXPECT_EQ(g_date_time_get_utc_offset(date.get()), 0) << c.text;
  }
}

TEST(MiscText, CountedReplacement) {
  struct Case {
    std::string str, search, replacement;
    int count;
    std::string expected;
  };
  // The count is an upper limit: 0 replaces nothing, a negative one replaces all, and one larger
  // than the number of matches is harmless. Matches are taken from the left without overlap, so
  // "aaa" with "aa" to "b" gives "ba". An empty search text changes nothing.
  const std::vector<Case> cases = {
      {"a-b-c-d", "-", "+", 2, "a+b+c-d"},
      {"a-b-c-d", "-", "+", 0, "a-b-c-d"},
      {"a-b-c-d", "-", "+", -1, "a+b+c+d"},
      {"", "-", "+", -1, ""},
      {"--", "-", "+", -1, "++"},
      {"aaa", "aa", "b", -1, "ba"},
      {"x", "-", "+", -1, "x"},
      {"a-b", "", "+", -1, "a-b"},
      {"a-b", "-", "", 5, "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::string_replace(c.str, c.search, c.replacement, c.count), c.expected)
        << c.str << " " << c.count;
}

TEST(MiscText, EscapeHtml) {
  struct Case {
    std::string input;
    bool pango;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<b>\"x\" & y", true, "&lt;b&gt;&quot;x&quot; &amp; y"},
      {"a & b", false, "a&nbsp;&amp;&nbsp;b"},
      {"\\x41", true, "41"},
      {"\\u00e9", true, "e9"},
      {"\\x41", false, "\\x41"},
      {"it's", true, "it's"},
      {"&amp;", true, "&amp;amp;"},
      {"", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::escape_html(c.input, c.pango), c.expected) << c.input;
}

TEST(MiscText, UnescapeHtml) {
  // Only the four entities for <, >, & and the double quote are replaced; others such as &nbsp;
  // stay. The ampersand goes first, so "&amp;lt;" turns into "&lt;" and then into "<".
  const std::vector<TextCase> cases = {
      {"&lt;i&gt; &amp;&amp; &quot;", "<i> && \""},
      {"&amp;lt;", "<"},
      {"&nbsp;&#39;", "&nbsp;&#39;"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::unescape_html(c.input), c.expected) << c.input;
}

TEST(MiscText, UriEncode) {
  struct Case {
    std::string input;
    bool encode_slash;
    std::string expected;
  };
  // A percent sign is encoded as well, so encoding twice does not give the same text. Bytes of
  // non-ASCII characters pass through unchanged, and only the flag decides about slashes.
  const std::vector<Case> cases = {
      {"/home/user/My File", false, "/home/user/My%20File"},
      {"/home/user/My File", true, "%2Fhome%2Fuser%2FMy%20File"},
      {"a%2Fb", false, "a%252Fb"},
      {"\xc3\xa9t\xc3\xa9", false, "\xc3\xa9t\xc3\xa9"},
      {"it's $(x)&y", false, "it%27s%20%24%28x%29%26y"},
      {"-._~", false, "-._~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::uri_encode(c.input, c.encode_slash), c.expected) << c.input;
}

TEST(MiscText, UriDecode) {
  // A cut-off or non-hex escape and an encoded NUL make the whole text fail with no value. An
  // empty text is valid and gives an empty one. A plus sign stays a plus and does not become a
  // blank.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"%41b", "Ab"}, {"%4", std::nullopt}, {"%00", std::nullopt},
      {"a+b", "a+b"}, {"a%2Fb", "a/b"},     {"%zz", std::nullopt},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(misc::uri_decode(input), expected) << input;
}

// One stripping for the whole library: ASCII white space only at both ends;
// strip reads its text up to the first NUL, strip_view keeps NUL bytes.
TEST(MiscText, StripAndStripView) {
  const std::vector<TextCase> cases = {
      {" \t\n\v\f\rword \t\n\v\f\r", "word"},
      {"  two words  ", "two words"},
      {"\xc2\xa0non-ASCII blank\xc2\xa0", "\xc2\xa0non-ASCII blank\xc2\xa0"},
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(misc::strip(c.input), c.expected) << c.input;
    EXPECT_EQ(misc::strip_view(c.input), c.expected) << c.input;
  }
  // The length is given explicitly, since construction from the literal alone would stop at the
  // NUL. strip sees only " a " and returns "a"; strip_view trims the outer blanks and keeps the
  // five bytes between them.
  const std::string with_nul(" a \0 b ", 7);
  EXPECT_EQ(misc::strip(with_nul), "a");
  EXPECT_EQ(misc::strip_view(with_nul), std::string_view("a \0 b", 5));
}

TEST(MiscText, Split) {
  struct Case {
    std::string text;
    std::string separator;
    std::vector<std::string_view> pieces;
  };
  // There is one piece more than there are separators, so a separator at the end gives a last
  // empty piece and an empty text gives one empty piece. An empty separator never matches and
  // returns the text whole.
  const std::vector<Case> cases = {
      {"a\nb\n", "\n", {"a", "b", ""}},
      {"\n\n", "\n", {"", "", ""}},
      {"", "\n", {""}},
      {"no separator", ":", {"no separator"}},
      {"x&amp;y&amp;", "&amp;", {"x", "y", ""}},
      {"aaa", "aa", {"", "a"}},
      {"whole", "", {"whole"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::split(c.text, c.separator), c.pieces) << c.text << " by " << c.separator;
}

TEST(MiscText, BreakStringByWord) {
  const std::string nine = "abcdefghi";
  std::string ten_words;
  for (int i = 0; i < 10; ++i)
    ten_words += (i ? " " : "") + nine;
  // Six words of nine letters and five blanks make 59 characters; a seventh word would bring the
  // line to 69. The blank at the break is replaced by the newline, while the last line keeps a
  // blank after its final word.
  const std::string six = nine + " " + nine + " " + nine + " " + nine + " " + nine + " " + nine;
  const std::string four = nine + " " + nine + " " + nine + " " + nine + " ";
  // A single word of 60 letters has no place to break and comes back unchanged, without the
  // trailing blank.
  const std::string long_word(60, 'x');
  const std::vector<TextCase> cases = {
      {"hello world", "hello world "},
      {ten_words, six + "\n" + four},
      {long_word, long_word},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::break_string_by_word(c.input), c.expected) << c.input;
}

TEST(MiscText, PadNumbers) {
  struct Case {
    std::string input;
    int max_length;
    char pad;
    std::string expected;
  };
  // Each run of digits is filled up on the left on its own, and a run that is already long enough
  // is not cut. The width counts bytes: the two-byte digit with length 3 gets a single zero. The
  // stray-byte literals are split so that the 1 is not read as part of the hex escape.
  const std::vector<Case> cases = {
      {"file1-part12", 3, '0', "file001-part012"},
      {"part2.10", 2, '0', "part02.10"},
      {"12345", 3, '0', "12345"},
      {"abc", 3, '0', "abc"},
      {"", 3, '0', ""},
      {"7", 4, ' ', "   7"},
      {"x\xd9\xa3y", 3, '0', "x0\xd9\xa3y"}, // an Arabic-Indic three is a digit of two bytes
      {"\xff"
       "1",
       2, '0',
       "\xff"
       "01"}, // a stray byte passes through
  };
  for (const auto& c : cases)
    EXPECT_EQ(misc::pad_numbers_in_string(c.input, c.max_length, c.pad), c.expected);
}

TEST(MiscText, ArrayConcat) {
  using Strings = std::vector<std::string>;
  EXPECT_EQ(misc::array_concat({"a", "b"}, {"c"}), (Strings{"a", "b", "c"}));
  EXPECT_EQ(misc::array_concat({}, {"c"}), (Strings{"c"}));
  EXPECT_EQ(misc::array_concat({"a"}, {}), (Strings{"a"}));
  EXPECT_TRUE(misc::array_concat({}, {}).empty());
}

TEST(MiscText, SetNumericLocale) {
  // The helper changes three categories for the whole process, not just the numeric one, so all
  // three are saved here and put back at the end.
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  const std::string collate = std::setlocale(LC_COLLATE, nullptr);
  const std::string time = std::setlocale(LC_TIME, nullptr);
  misc::set_numeric_locale("C.utf8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.utf8");
  EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "C.utf8");
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C.utf8");
  misc::set_numeric_locale("no-such-locale"); // refused by the C library: nothing changes
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.utf8");
  std::setlocale(LC_NUMERIC, numeric.c_str());
  std::setlocale(LC_COLLATE, collate.c_str());
  std::setlocale(LC_TIME, time.c_str());
}

TEST(MiscRandom, StringsUseOnlyTheCharsetUniformly) {
  // Zero, a negative length and an empty charset all give an empty text instead of an error.
  EXPECT_EQ(misc::random_string(0), "");
  EXPECT_EQ(misc::random_string(-3), "");
  EXPECT_EQ(misc::random_string(5, ""), "");
  const std::string binary = misc::random_string(200, "ab");
  EXPECT_EQ(binary.find_first_not_of("ab"), std::string::npos);

  const std::string charset = misc::kAlphanumeric;
  ASSERT_EQ(charset.size(), 62u);
  // 62 characters times 1000 gives an expected count of 1000 for each.
  const std::string text = misc::random_string(62000);
  ASSERT_EQ(text.size(), 62000u);
  std::map<char, int> counts;
  for (char c : text)
    ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  // Expected 1000 each, standard deviation about 31: far outside means bias.
  for (const auto& [c, n] : counts) {
    // Together with the count of 62 distinct characters this shows that the whole charset is used
    // and nothing outside it. The bounds below lie more than six standard deviations away, so a
    // fair generator practically never fails.
    EXPECT_NE(charset.find(c), std::string::npos) << c;
    EXPECT_GT(n, 800) << c;
    EXPECT_LT(n, 1200) << c;
  }
  // There are about 2 * 10^14 texts of this length, so two equal ones in a row point to a
  // generator that repeats itself.
  EXPECT_NE(misc::random_string(8), misc::random_string(8));
}

// The channels are quotients such as 128 / 255 and are compared with a small tolerance. Alpha must
// be exactly 1, which means that text that cannot be read still gives an opaque colour.
void expect_colour(const GdkRGBA& colour, double red, double green, double blue, const std::string& label) {
  EXPECT_NEAR(colour.red, red, 1e-9) << label;
  EXPECT_NEAR(colour.green, green, 1e-9) << label;
  EXPECT_NEAR(colour.blue, blue, 1e-9) << label;
  EXPECT_EQ(colour.alpha, 1.0) << label;
}

TEST(MiscColour, HexToRgba) {
  const double half = 128.0 / 255.0;
  struct Case {
    std::string text;
    double red, green, blue;
  };
  // Surrounding blanks and a missing "#" are accepted. In the short form each digit is doubled, so
  // 8 becomes 0x88, and in the twelve-digit form 0x8080 / 0xffff equals 128 / 255. Colour names
  // are not looked up: "red" gives black, like any other text that is not hex.
  const std::vector<Case> cases = {
      {"  FF8000 \n", 1, half, 0},   {"#ff8000", 1, half, 0}, {"#F80", 1, 0x88 / 255.0, 0},
      {"nonsense", 0, 0, 0},         {"", 0, 0, 0},           {"red", 0, 0, 0},
      {"#ffff80800000", 1, half, 0},
  };
  for (const auto& c : cases)
    expect_colour(misc::hex_to_rgba(c.text), c.red, c.green, c.blue, c.text);
}

TEST(MiscColour, RgbaToHex) {
  // 0.5 * 255 is 127.5, which is rounded up to 128 and so written as 80. The first flag adds the
  // alpha digits, the second the "#".
  const GdkRGBA orange{1.0, 0.5, 0.0, 1.0};
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(misc::rgba_to_hex(orange, false, false), "FF8000");
  EXPECT_EQ(misc::rgba_to_hex(orange, false, true), "#FF8000");
  EXPECT_EQ(misc::rgba_to_hex(orange, true, true), "#FF8000FF");
  EXPECT_EQ(misc::rgba_to_hex(clear, true, true), "#00000000");
  // Going to a colour and back keeps the value but turns the letters into capitals.
  EXPECT_EQ(misc::rgba_to_hex(misc::hex_to_rgba("#1a2B3c"), false, true), "#1A2B3C");
}

} // namespace
