/*
 * Small helpers for text, time, random numbers and locale that keep no state of their own.
 * strip_view and split return views into the caller's text, which must outlive them;
 * string_replace is built on split, and the HTML helpers, uri_encode and datetime_from_string on
 * string_replace. random_string draws its characters through random_below and random_u32. Strings
 * that GLib allocates are passed to glib::take_string, and new dates are held in owning handles.
 */
#include "Utility/Misc.h"

#include "Utility/GLibOwned.h"

#include <sys/random.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ombrix::misc {

namespace {

uint32_t random_u32() {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // No kernel source at all: fall back on GLib's generator rather than
      // returning a constant.
      return g_random_int();
    }
    filled += static_cast<size_t>(got);
  }
  return value;
}

// A fixed list instead of isspace, whose answer depends on the locale and which is undefined for
// negative char values.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string_view strip_view(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_ascii_space(text[begin]))
    ++begin;
  while (end > begin && is_ascii_space(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::string strip(const std::string& text) {
  return std::string(strip_view(text.c_str()));
}

// n separators give n + 1 pieces, empty ones included: "a::b" at ":" gives "a", "" and "b". The
// result has at least one piece, which string_replace relies on for parts[0].
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (separator.empty())
    return {text};
  size_t start = 0;
  for (size_t found; (found = text.find(separator, start)) != std::string_view::npos;
       start = found + separator.size())
    pieces.push_back(text.substr(start, found - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string timestamp(GDateTime* when, bool show_millis) {
  std::string text = glib::take_string(g_date_time_format(when, "%H:%M:%S"));
  if (show_millis) {
    char millis[16];
    std::snprintf(millis, sizeof millis, ".%03d", g_date_time_get_microsecond(when) / 1000);
    text += millis;
  }
  return text;
}

std::string timestamp(bool show_millis) {
  DateTime now(g_date_time_new_now_local());
  return timestamp(now.get(), show_millis);
}

std::string timestamp_numeric() {
  return std::to_string(static_cast<long>(std::time(nullptr)));
}

// bound must not be 0, since it divides. For 10 the limit is 4294967290, a multiple of 10, and the
// six values from there up are drawn again.
uint32_t random_below(uint32_t bound) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  uint32_t value;
  do
    value = random_u32();
  while (value >= limit);
  return value % bound;
}

std::string random_string(int length, const std::string& charset) {
  std::string text;
  if (length <= 0 || charset.empty())
    return text;
  text.reserve(static_cast<size_t>(length));
  // The charset is indexed by byte, so it should hold single-byte characters only; a character
  // listed twice comes up twice as often.
  for (int i = 0; i < length; ++i)
    text += charset[random_below(static_cast<uint32_t>(charset.size()))];
  return text;
}

std::string timestamp_for_path(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  // 5 March 2024, 14:07:09 gives "2024-05-03_14-07-09": the day stands before the month.
  std::strftime(text, sizeof text, "%Y-%d-%m_%H-%M-%S", &local);
  return text;
}

std::string timestamp_for_path() {
  return timestamp_for_path(std::time(nullptr));
}

std::optional<std::string> format_date(GDateTime* date) {
  g_return_val_if_fail(date != NULL, std::nullopt);
  gchar* text = g_date_time_format(date, "%Y-%m-%d %I:%M %p");
  if (text == nullptr)
    return std::nullopt;
  return glib::take_string(text);
}

std::string format_duration(int64_t millis) {
  const double total = static_cast<double>(millis) / 1000.0;
  const double hours = std::floor(total / 3600);
  double rest = total - hours * 60 * 60;
  const double minutes = std::floor(rest / 60);
  rest = rest - minutes * 60;
  // Flooring first keeps the format from rounding up: 3725999 ms leaves 5.999 s here and gives
  // "01:02:05". Hours do not wrap at 24.
  const double seconds = std::floor(rest);
  char text[128];
  std::snprintf(text, sizeof text, "%02.0lf:%02.0lf:%02.0lf", hours, minutes, seconds);
  return text;
}

double parse_time(const std::string& time) {
  const std::vector<std::string_view> fields = split(time, ":");
  if (fields.size() < 3)
    return 0;
  const auto number = [](std::string_view field) {
    return g_ascii_strtod(std::string(field).c_str(), nullptr);
  };
  // The result is in seconds: "01:02:05.5" gives 3600 + 120 + 5.5 = 3725.5.
  return number(fields[0]) * 60 * 60 + number(fields[1]) * 60 + number(fields[2]);
}

// A positive count limits the replacements from the left and a negative one replaces all: "a-b-c"
// with "+" for "-" and count 1 gives "a+b-c".
std::string string_replace(const std::string& str, const std::string& search, const std::string& replacement,
                           int count) {
  // Nothing can be found between the characters of a text.
  if (search.empty())
    return str;
  const std::vector<std::string_view> parts = split(str, search);
  std::string result(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (count == 0) {
      result += search;
    } else {
      result += replacement;
      if (count > 0)
        --count;
    }
    result += parts[i];
  }
  return result;
}

std::string escape_html(const std::string& html, bool pango) {
  std::string text = html;
  if (pango) {
    text = string_replace(text, "\\u00", "");
    text = string_replace(text, "\\x", "");
  }
  // The ampersand comes first; replaced later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  text = string_replace(text, "&", "&amp;");
  text = string_replace(text, "\"", "&quot;");
  text = string_replace(text, "<", "&lt;");
  text = string_replace(text, ">", "&gt;");
  if (!pango)
    text = string_replace(text, " ", "&nbsp;");
  return text;
}

std::string unescape_html(const std::string& html) {
  std::string text = string_replace(html, "&amp;", "&");
  text = string_replace(text, "&quot;", "\"");
  text = string_replace(text, "&lt;", "<");
  return string_replace(text, "&gt;", ">");
}

std::string uri_encode(const std::string& path, bool encode_forward_slash) {
  std::string encoded = glib::take_string(g_uri_escape_string(path.c_str(), nullptr, TRUE));
  // A "%2F" already in the path is not mistaken for a slash, because its percent sign has become
  // "%25".
  return encode_forward_slash ? encoded : string_replace(encoded, "%2F", "/");
}

std::optional<std::string> uri_decode(const std::string& path) {
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (decoded == nullptr)
    return std::nullopt;
  return glib::take_string(decoded);
}

DateTime datetime_from_string(const std::string& date_time_string) {
  const std::string blanked = string_replace(string_replace(date_time_string, ":", " "), "-", " ");
  const std::vector<std::string_view> fields = split(strip_view(blanked.c_str()), " ");
  const auto field = [&](size_t index) {
    return fields.size() > index ? std::atoi(std::string(fields[index]).c_str()) : 0;
  };
  // GLib gives null for year 0, so a text with fewer than three fields, or an impossible date,
  // yields an empty handle that the caller has to test. Missing time fields count as 0.
  const bool has_date = fields.size() >= 3;
  return DateTime(g_date_time_new_utc(has_date ? field(0) : 0, has_date ? field(1) : 0,
                                      has_date ? field(2) : 0, field(3), field(4), field(5)));
}

std::string break_string_by_word(const std::string& input_text) {
  constexpr size_t kLineLength = 50;
  std::string text;
  std::string line;
  if (input_text.empty())
    return text;
  for (std::string_view word : split(input_text, " ")) {
    line += word;
    line += " ";
    // The break follows the word that passes the limit, so words stay whole and lines can be
    // longer than 50 bytes.
    if (line.size() > kLineLength) {
      text += strip(line) + "\n";
      line.clear();
    }
  }
  text += line;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    text = strip(text);
  }
  return text;
}

// "a7b12" with length 3 and '0' gives "a007b012"; longer numbers stay as they are. A number is
// held back until the next other character, because its padding must come first.
std::string pad_numbers_in_string(const std::string& input, int max_length, char pad_char) {
  std::string text;
  std::string number;
  const auto close_number = [&] {
    if (number.empty())
      return;
    const long missing = static_cast<long>(max_length) - static_cast<long>(number.size());
    if (missing > 0)
      text.append(static_cast<size_t>(missing), pad_char);
    text += number;
    number.clear();
  };
  const char* cursor = input.c_str();
  const char* end = cursor + input.size();
  while (cursor < end) {
    // Invalid input comes back as -1 or -2 in an unsigned type, hence the signed comparisons.
    const gunichar c = g_utf8_get_char_validated(cursor, end - cursor);
    // A byte that starts no valid character is passed on as it is.
    const char* next = static_cast<gint32>(c) < 0 ? cursor + 1 : g_utf8_next_char(cursor);
    if (static_cast<gint32>(c) >= 0 && g_unichar_isdigit(c)) {
      number.append(cursor, next);
    } else {
      close_number();
      text.append(cursor, next);
    }
    cursor = next;
  }
  close_number();
  return text;
}

void set_numeric_locale(const std::string& type) {
  // setlocale acts on the whole process, so number formatting elsewhere changes too; a name the
  // system does not know leaves the category as it was.
  std::setlocale(LC_NUMERIC, type.c_str());
  std::setlocale(LC_COLLATE, type.c_str());
  std::setlocale(LC_TIME, type.c_str());
}

std::vector<std::string> array_concat(const std::vector<std::string>& first,
                                      const std::vector<std::string>& second) {
  std::vector<std::string> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

} // namespace ombrix::misc
