// Modal choosers for files and folders, their filters, and a path entry that
// browses for a folder.
#pragma once

#include <gtkmm/container.h>
#include <gtkmm/entry.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

namespace ombrix::gtk_helper {

// Lets the user pick local files (or, with `select_files` false, folders).
// Answers the absolute names in the chooser's order; empty when cancelled or
// closed.
std::vector<std::string> gtk_select_files(Gtk::Window* parent_window, bool select_files, bool select_multiple,
                                          const std::vector<Glib::RefPtr<Gtk::FileFilter>>& filters,
                                          const Glib::RefPtr<Gtk::FileFilter>& default_filter = {});

// A filter named `group_name` that matches the glob patterns, in order.
Glib::RefPtr<Gtk::FileFilter> create_file_filter(const std::string& group_name,
                                                 const std::vector<std::string>& patterns);

// An entry for a folder path, added to `box`, with a browse icon at its end.
// It starts with `selected_directory` when that is an existing directory; its
// chooser always starts at `selected_directory`.
Gtk::Entry* add_directory_chooser(Gtk::Container& box, const std::string& selected_directory,
                                  Gtk::Window& parent_window);

} // namespace ombrix::gtk_helper
