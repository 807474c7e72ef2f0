// Small text operations the device model applies to what lsblk, df, dmsetup
// and the mounts file print: GLib's notion of stripping, ASCII lower case,
// number parsing as the tools print numbers, and printf-style formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::text {

// Without leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
std::string strip(std::string_view text);
bool is_blank(std::string_view text);

// The pieces between the separators (n separators give n + 1 pieces).
std::vector<std::string_view> split(std::string_view text, char separator);

// The first `most` pieces between single blanks that are not blank, each
// stripped: the columns of a df row or a mounts-file line.
std::vector<std::string> fields(std::string_view line, size_t most);

std::string ascii_down(std::string_view text);

// The leading decimal number (an optional sign, then digits); 0 for a text
// that does not begin with one, as GLib's parser answers.
int64_t parse_int64(const std::string& text);

// The text made by `format` from the arguments, as printf makes it.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ombrix::text
