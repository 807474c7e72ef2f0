// Conversions between hexadecimal colour texts and GDK's RGBA values. They
// belong to the text helpers of ombrix::misc but need GDK, so they live in the
// GTK layer of the library, which the daemon never links.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace ombrix::misc {

// "ff8000", " #FF8000 " or "#f80" as an opaque colour; black when the text
// is no hexadecimal colour. The alpha is always 1.0.
GdkRGBA hex_to_rgba(const std::string& hex_color);

// "FF8000", with the alpha as a fourth pair when `alpha` and "#" in front
// when `prefix_hash`; upper case.
std::string rgba_to_hex(const GdkRGBA& color, bool alpha = false, bool prefix_hash = true);

} // namespace ombrix::misc
