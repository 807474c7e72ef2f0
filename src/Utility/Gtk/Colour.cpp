/*
 * Reads hexadecimal colours through GDK's own parser and writes them by rounding each channel to a
 * byte.
 */
#include "Utility/Gtk/Colour.h"

#include "Utility/GLibOwned.h"

#include <cmath>
#include <cstdio>

namespace ombrix::misc {

GdkRGBA hex_to_rgba(const std::string& hex_color) {
  const glib::Block<gchar> stripped(g_strstrip(g_strdup(hex_color.c_str())));
  std::string text = glib::take_string(g_ascii_strdown(stripped.get(), -1));
  // GDK also knows colour names; with the hash in front, a name such as "red" fails to parse and
  // ends up black.
  if (text.empty() || text[0] != '#')
    text.insert(0, "#");
  GdkRGBA color{};
  if (!gdk_rgba_parse(&color, text.c_str()))
    gdk_rgba_parse(&color, "#000000");
  color.alpha = 1.0;
  return color;
}

std::string rgba_to_hex(const GdkRGBA& color, bool alpha, bool prefix_hash) {
  // Expects channels from 0.0 to 1.0: 0.5 gives 127.5, which rounds to 128, written as 80.
  const auto byte = [](double channel) { return static_cast<unsigned>(std::lround(channel * 255.0)); };
  char text[32];
  if (alpha)
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", byte(color.red), byte(color.green), byte(color.blue),
                  byte(color.alpha));
  else
    std::snprintf(text, sizeof text, "%02x%02x%02x", byte(color.red), byte(color.green), byte(color.blue));
  return std::string(prefix_hash ? "#" : "") + glib::take_string(g_ascii_strup(text, -1));
}

} // namespace ombrix::misc
