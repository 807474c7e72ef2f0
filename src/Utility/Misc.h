// Small stateless text and time helpers shared by the whole library: log and
// path time stamps, random texts, durations, counted replacement, markup and
// URI escaping, word wrapping, digit padding, the C locale switch and array
// joining. The colour conversions need GDK and live in Utility/Gtk/Colour.h.
//
// Every operation returns a new value and leaves its inputs alone; none but
// set_numeric_locale touches shared state.
#pragma once

#include <glib.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::misc {

struct DateTimeUnref {
  void operator()(GDateTime* date) const { g_date_time_unref(date); }
};

// An owned GLib date-time; empty where a result is "none".
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

// The 62 ASCII letters and digits: directory names and session keys.
inline constexpr const char* kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Local time as "%H:%M:%S", with ".mmm" appended when asked.
std::string timestamp(bool show_millis);
// The same for a given date-time, in its own time zone.
std::string timestamp(GDateTime* when, bool show_millis);

// Whole seconds since the Unix epoch, in decimal.
std::string timestamp_numeric();

// `length` characters drawn uniformly from the bytes of `charset`, from the
// kernel's random source. Empty for a length of 0 or less.
std::string random_string(int length, const std::string& charset = kAlphanumeric);

// A uniformly drawn number below `bound` (which must be positive), from the
// kernel's random source.
uint32_t random_below(uint32_t bound);

// Local time for file names, "%Y-%d-%m_%H-%M-%S": the day stands before the
// month, as the task directories have always been named.
std::string timestamp_for_path();
std::string timestamp_for_path(std::time_t when);

// "%Y-%m-%d %I:%M %p"; none when formatting fails or there is no date.
std::optional<std::string> format_date(GDateTime* date);

// Hours, minutes and whole seconds as "%02.0lf:%02.0lf:%02.0lf"; hours take
// as many digits as they need.
std::string format_duration(int64_t millis);

// "h:m:s" in seconds, each field a decimal number with a point; 0 with fewer
// than three fields, further fields ignored.
double parse_time(const std::string& time);

// Without blanks and line ends (ASCII white space: blank, \t, \n, \v, \f,
// \r) at both ends; the text ends at its first NUL, as GLib's stripping
// reads it.
std::string strip(const std::string& text);

// The same stripping of the whole view (NUL bytes are kept), as a view into
// it: the one stripping helper of the library.
std::string_view strip_view(std::string_view text);

// The pieces between the occurrences of `separator`, as views into the text:
// n occurrences give n + 1 pieces (an empty text gives one empty piece); an
// empty separator gives the whole text as one piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

// Replaces the first `count` occurrences of `search` (all when negative,
// none when 0).
std::string string_replace(const std::string& str, const std::string& search, const std::string& replacement,
                           int count = -1);

// Escapes &, ", < and > for toolkit markup (`pango`, which also drops the
// escape sequences "\u00" and "\x") or for HTML (blanks become &nbsp;).
std::string escape_html(const std::string& html, bool pango = true);
// &amp;, &quot;, &lt; and &gt; back to their characters, in that order.
std::string unescape_html(const std::string& html);

// Percent-encodes everything but unreserved ASCII and valid UTF-8; "/" stays
// unless `encode_forward_slash`.
std::string uri_encode(const std::string& path, bool encode_forward_slash = false);
// None for a malformed escape or one that stands for the zero byte.
std::optional<std::string> uri_decode(const std::string& path);

// "Y-M-D h:m:s" (any of ":", "-" and blanks between fields) as a UTC
// date-time; empty when the fields give no valid date.
DateTime datetime_from_string(const std::string& date_time_string);

// Breaks the text into lines that run just past 50 bytes, at blanks.
std::string break_string_by_word(const std::string& input_text);

// Fills every run of digits up to `max_length` bytes with `pad_char` in front.
std::string pad_numbers_in_string(const std::string& input, int max_length, char pad_char);

// Sets the C library's numeric, collation and time categories to `type`.
void set_numeric_locale(const std::string& type);

// Copies of the first array's strings, then of the second's.
std::vector<std::string> array_concat(const std::vector<std::string>& first,
                                      const std::vector<std::string>& second);

} // namespace ombrix::misc
