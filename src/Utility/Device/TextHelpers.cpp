#include "Utility/Device/TextHelpers.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

namespace ombrix::text {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string strip(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin]))
    ++begin;
  while (end > begin && is_space(text[end - 1]))
    --end;
  return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
  for (char c : text)
    if (!is_space(c))
      return false;
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string> fields(std::string_view line, size_t most) {
  std::vector<std::string> found;
  for (std::string_view piece : split(line, ' ')) {
    if (found.size() == most)
      break;
    if (!is_blank(piece))
      found.push_back(strip(piece));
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
