#include "Utility/Misc.h"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ombrix::misc {

namespace {

uint32_t random_u32() {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No kernel source at all: fall back on GLib's generator rather than
      // returning a constant.
      return g_random_int();
    }
    filled += static_cast<size_t>(got);
  }
  return value;
}

}  // namespace

std::string timestamp(bool show_millis) {
  GDateTime* now = g_date_time_new_now_local();
  gchar* hms = g_date_time_format(now, "%H:%M:%S");
  std::string text = hms != nullptr ? hms : "";
  if (show_millis) {
    char millis[16];
    std::snprintf(millis, sizeof millis, ".%03d", g_date_time_get_microsecond(now) / 1000);
    text += millis;
  }
  g_free(hms);
  g_date_time_unref(now);
  return text;
}

std::string timestamp_numeric() { return std::to_string(static_cast<long>(std::time(nullptr))); }

uint32_t random_below(uint32_t bound) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  uint32_t value;
  do value = random_u32();
  while (value >= limit);
  return value % bound;
}

std::string random_string(int length, const std::string& charset) {
  std::string text;
  if (length <= 0 || charset.empty()) return text;
  text.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) text += charset[random_below(static_cast<uint32_t>(charset.size()))];
  return text;
}

}  // namespace ombrix::misc
