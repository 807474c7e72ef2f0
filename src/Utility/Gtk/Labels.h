// Builders for text-bearing widgets: markup labels (plain, header, sub-note,
// scrolled) and a read-only text view with its append, prepend and scroll
// operations. Like the other builders, each adds its widget to `box`,
// managed by it, and returns it.
#pragma once

#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>

#include <string>

namespace ombrix::gtk_helper {

// A left-aligned, wrapping label of `text` (markup, inserted as it is) in a
// span that is bold, italic and x-large as asked.
Gtk::Label* add_label(Gtk::Container& box, const std::string& text, bool bold = false, bool italic = false,
                      bool large = false);

// That span around plain `text`, which is escaped first.
std::string format_text(const std::string& text, bool bold, bool italic, bool large);

// A bold header of plain `text` (larger when asked), 12 pixels above what
// follows.
Gtk::Label* add_label_header(Gtk::Container& box, const std::string& text, bool large_heading);

// An italic note of markup `text`, slightly indented.
Gtk::Label* add_label_subnote(Gtk::Container& box, const std::string& text);

// A markup label in a vertically scrolling area. Without `wrap` a long line
// is ellipsized in the middle to at most `ellipsize_chars` characters.
Gtk::Label* add_label_scrolled(Gtk::Container& box, const std::string& text, bool show_border, bool wrap,
                               int ellipsize_chars);

// A read-only, insensitive, wrapping text view of `text` in a vertically
// scrolling area.
Gtk::TextView* add_text_view(Gtk::Container& box, const std::string& text);

void text_view_append(Gtk::TextView& view, const std::string& text);
void text_view_prepend(Gtk::TextView& view, const std::string& text);

// Scrolls by the least amount that shows the end (or the start) of the text.
void text_view_scroll_to_end(Gtk::TextView& view);
void text_view_scroll_to_start(Gtk::TextView& view);

} // namespace ombrix::gtk_helper
