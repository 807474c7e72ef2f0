#include "Utility/Device/TextHelpers.h"

#include "Utility/Misc.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

namespace ombrix::text {

bool is_blank(std::string_view text) {
  return misc::strip_view(text).empty();
}

std::vector<std::string> fields(std::string_view line, size_t most) {
  std::vector<std::string> found;
  for (std::string_view piece : misc::split(line, " ")) {
    if (found.size() == most)
      break;
    if (!is_blank(piece))
      found.emplace_back(misc::strip_view(piece));
  }
  return found;
}

std::string ascii_down(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = g_ascii_tolower(c);
  return result;
}

int64_t parse_int64(const std::string& text) {
  return g_ascii_strtoll(text.c_str(), nullptr, 10);
}

std::string printf_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (length > 0) {
    result.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return result;
}

} // namespace ombrix::text
