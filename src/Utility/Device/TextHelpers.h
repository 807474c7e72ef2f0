// Small text operations the device model applies to what lsblk, df, dmsetup
// and the mounts file print: blank tests and columns (stripping and splitting
// are misc::strip_view and misc::split), ASCII lower case, number parsing as
// the tools print numbers, and printf-style formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::text {

// Nothing but ASCII white space (blank, \t, \n, \v, \f, \r), or empty.
bool is_blank(std::string_view text);

// The first `most` pieces between single blanks that are not blank, each
// stripped: the columns of a df row or a mounts-file line, as views into it.
std::vector<std::string_view> fields(std::string_view line, size_t most);

std::string ascii_down(std::string_view text);

// The leading decimal number (an optional sign, then digits); 0 for a text
// that does not begin with one, as GLib's parser answers. The text ends at
// its first NUL.
int64_t parse_int64(std::string_view text);

// The text made by `format` from the arguments, as printf makes it.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ombrix::text
