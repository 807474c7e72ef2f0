// The size of GDK's default screen. It belongs to the system queries of
// ombrix::system but needs an open GDK display, so it lives in the GTK layer
// of the library, which the daemon never links.
#pragma once

namespace ombrix::system {

// Width and height in pixels; 0 when no display is open.
int get_screen_width();
int get_screen_height();

} // namespace ombrix::system
