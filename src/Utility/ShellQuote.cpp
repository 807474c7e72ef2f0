/*
 * Quotes text for a shell by closing, escaping and reopening at each single quote: it's becomes
 * 'it'\''s', and empty text becomes ''.
 */
#include "Utility/ShellQuote.h"

namespace ombrix::file_system {

std::string escape_single_quote(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  return escaped;
}

std::string shell_quote(const std::string& text) {
  return "'" + escape_single_quote(text) + "'";
}

} // namespace ombrix::file_system
