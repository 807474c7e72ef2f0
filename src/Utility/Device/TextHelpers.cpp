/*
 * Cuts printed lines into stripped columns, converts ASCII text and numbers without regard to the
 * locale, and builds formatted strings, keeping no state between calls.
 */
#include "Utility/Device/TextHelpers.h"

#include "Utility/Misc.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

namespace ombrix::text {

bool is_blank(std::string_view text) {
  return misc::strip_view(text).empty();
}

std::vector<std::string_view> fields(std::string_view line, size_t most) {
  std::vector<std::string_view> found;
  found.reserve(most);
  for (size_t start = 0; found.size() < most;) {
    const size_t end = line.find(' ', start);
    const std::string_view piece = line.substr(start, end == std::string_view::npos ? end : end - start);
    // Runs of blanks give empty pieces that do not count: "a  b c" with `most` 2 yields "a" and
    // "b".
    if (!is_blank(piece))
      found.push_back(misc::strip_view(piece));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return found;
}

std::string ascii_down(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = g_ascii_tolower(c);
  return result;
}

int64_t parse_int64(std::string_view text) {
  // The parser reads a terminated text: short ones (every number a tool
  // prints) are terminated on the stack rather than copied to the heap.
  char buffer[64];
  // Strictly less leaves room for the NUL: 63 characters fit, 64 take the heap.
  if (text.size() < sizeof buffer) {
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return g_ascii_strtoll(buffer, nullptr, 10);
  }
  return g_ascii_strtoll(std::string(text).c_str(), nullptr, 10);
}

std::string printf_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up a va_list, so it gets the copy and `args` stays fresh for the writing pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (length > 0) {
    // vsnprintf also writes a NUL: "abc" needs 4 bytes, then is cut to 3.
    result.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return result;
}

} // namespace ombrix::text
