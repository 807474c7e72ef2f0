// Small stateless text, time and colour helpers shared by the whole library:
// log and path time stamps, random texts, durations, markup escaping and the
// like.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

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

// Whole seconds since the Unix epoch, in decimal.
std::string timestamp_numeric();

// `length` characters drawn uniformly from the bytes of `charset`, from the
// kernel's random source. Empty for a length of 0 or less.
std::string random_string(int length, const std::string& charset = kAlphanumeric);

// A uniformly drawn number below `bound` (which must be positive), from the
// kernel's random source.
uint32_t random_below(uint32_t bound);

} // namespace ombrix::misc
