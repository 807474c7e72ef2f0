/*
 * Builds labels and a text view around Pango markup, with one helper that wraps text in a styled
 * span and another that makes the scrolling area. Functions that take plain text escape it before
 * the span is added, while the others pass their text on as markup, so a caller must know which
 * kind it holds. The text view is filled and changed through its buffer, and adding text does not
 * scroll it; the scroll functions are separate calls.
 */
#include "Utility/Gtk/Labels.h"

#include "Utility/Misc.h"

#include <gtkmm/scrolledwindow.h>

namespace ombrix::gtk_helper {

namespace {

// With no flag set this still yields a bare span, which Pango accepts, so callers need no special
// case. The content goes in untouched and must already be valid markup.
std::string span(const std::string& markup, bool bold, bool italic, bool large) {
  return std::string("<span") + (bold ? " weight=\"bold\"" : "") + (italic ? " style=\"italic\"" : "") +
         (large ? " size=\"x-large\"" : "") + ">" + markup + "</span>";
}

// The scrolling area of scrolled labels and text views: never a horizontal
// bar, always a vertical one.
Gtk::ScrolledWindow* add_vertical_scroller(Gtk::Container& box) {
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // Without a horizontal bar the area must be as wide as its content's minimum, so the content has
  // to wrap or ellipsize to stay narrow.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroller->set_hexpand(true);
  scroller->set_vexpand(true);
  box.add(*scroller);
  return scroller;
}

} // namespace

Gtk::Label* add_label(Gtk::Container& box, const std::string& text, bool bold, bool italic, bool large) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_markup(span(text, bold, italic, large));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD);
  box.add(*label);
  return label;
}

std::string format_text(const std::string& text, bool bold, bool italic, bool large) {
  return span(misc::escape_html(text, true), bold, italic, large);
}

Gtk::Label* add_label_header(Gtk::Container& box, const std::string& text, bool large_heading) {
  // Escaping comes before the span is put around the text; done afterwards it would turn the
  // span's own tags into visible text.
  Gtk::Label* label = add_label(box, misc::escape_html(text, true), true, false, large_heading);
  label->set_margin_bottom(12);
  return label;
}

Gtk::Label* add_label_subnote(Gtk::Container& box, const std::string& text) {
  Gtk::Label* label = add_label(box, text, false, true, false);
  label->set_margin_start(6);
  return label;
}

Gtk::Label* add_label_scrolled(Gtk::Container& box, const std::string& text, bool show_border, bool wrap,
                               int ellipsize_chars) {
  Gtk::ScrolledWindow* scroller = add_vertical_scroller(box);
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_markup(text);
  label->set_xalign(0);
  // The label may be given more height than its text needs; this keeps short text at the top
  // instead of centred.
  label->set_yalign(0);
  label->property_margin() = 6;
  if (wrap) {
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD);
  } else {
    label->set_line_wrap(false);
    // An unwrapped label that could not ellipsize would demand its full line width, and the
    // scroller would pass that demand on to the window. The character limit matters only in this
    // branch.
    label->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    label->set_max_width_chars(ellipsize_chars);
  }
  if (show_border)
    scroller->set_shadow_type(Gtk::SHADOW_ETCHED_IN);
  else
    label->set_margin_start(0);
  // A label cannot scroll by itself, so GTK puts a viewport between the two, and the label's
  // parent is not the scroller.
  scroller->add(*label);
  return label;
}

Gtk::TextView* add_text_view(Gtk::Container& box, const std::string& text) {
  Gtk::ScrolledWindow* scroller = add_vertical_scroller(box);
  auto* view = Gtk::manage(new Gtk::TextView());
  view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view->set_accepts_tab(false);
  // This stops typing only; inserts made through the buffer, as the append and prepend functions
  // do, still work.
  view->set_editable(false);
  view->set_cursor_visible(false);
  view->get_buffer()->set_text(text);
  view->set_sensitive(false);
  scroller->add(*view);
  return view;
}

void text_view_append(Gtk::TextView& view, const std::string& text) {
  auto buffer = view.get_buffer();
  buffer->insert(buffer->end(), text);
}

void text_view_prepend(Gtk::TextView& view, const std::string& text) {
  auto buffer = view.get_buffer();
  buffer->insert(buffer->begin(), text);
}

void text_view_scroll_to_end(Gtk::TextView& view) {
  auto buffer = view.get_buffer();
  // A named variable is needed because scroll_to takes its iterator by non-const reference.
  auto end = buffer->end();
  view.scroll_to(end, 0.0);
}

void text_view_scroll_to_start(Gtk::TextView& view) {
  auto start = view.get_buffer()->begin();
  view.scroll_to(start, 0.0);
}

} // namespace ombrix::gtk_helper
