// Owning handles for what GLib and GIO hand out, so that no caller writes the
// release by hand: a GObject reference (released with g_object_unref), a block
// GLib allocated (released with g_free), and the text of an allocated string
// taken over into a std::string.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace ombrix::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One reference to a GObject (GFile, GFileInfo, JsonParser, GtkWindow ...).
template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;

struct Free {
  void operator()(gpointer block) const { g_free(block); }
};

// A block allocated by GLib: a string, a file's contents, a list of bytes.
template <typename T = gchar> using Block = std::unique_ptr<T, Free>;

// The text of a string that GLib allocated ("" for none), which is freed.
inline std::string take_string(gchar* owned) {
  const Block<gchar> held(owned);
  return owned != nullptr ? owned : "";
}

} // namespace ombrix::glib
