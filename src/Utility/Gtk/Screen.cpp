#include "Utility/Gtk/Screen.h"

#include <gdk/gdk.h>

namespace ombrix::system {

namespace {

// GDK 3 still answers the screen size through GdkScreen; its replacement
// (the monitors' geometry) would give one monitor, not the whole screen.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
int screen_size(bool width) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr)
    return 0;
  return width ? gdk_screen_get_width(screen) : gdk_screen_get_height(screen);
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

int get_screen_width() {
  return screen_size(true);
}

int get_screen_height() {
  return screen_size(false);
}

} // namespace ombrix::system
