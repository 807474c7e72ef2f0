/*
 * Wraps GTK's file chooser in two ways: gtk_select_files() runs one and returns the chosen paths,
 * while add_directory_chooser() creates an entry whose icon runs one and writes the folder back
 * into the entry. The entry outlives the call that made it, so its data sits in a FolderBrowse
 * held by the icon's handler. Cancelling changes nothing: the list comes back empty and the entry
 * keeps its text.
 */
#include "Utility/Gtk/FileChoosers.h"

#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"

#include <gtkmm/filechooserdialog.h>
#include <gtkmm/stock.h>

#include <memory>

namespace ombrix::gtk_helper {

namespace {

// What the browse icon of a folder entry needs; it lives as long as the
// entry's handler does and keeps the parent window alive for it.
struct FolderBrowse {
  // Not owned: the entry's handler holds this object, so the entry outlives it, and a counted
  // reference back would form a cycle.
  Gtk::Entry* entry;
  // Start folder of each browse, fixed at creation; text typed into the entry later does not
  // change it.
  std::string selected_directory;
  glib::Object<GtkWindow> parent_window;

  FolderBrowse(Gtk::Entry* browse_entry, const std::string& directory, Gtk::Window& parent)
      : entry(browse_entry), selected_directory(directory),
        parent_window(GTK_WINDOW(g_object_ref(parent.gobj()))) {}

  // Blocks in a nested main loop until the chooser is answered. The entry must not be destroyed
  // meanwhile, as it is written to afterwards.
  void browse() const {
    Gtk::FileChooserDialog chooser(_("Select Path"), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_window_set_transient_for(GTK_WINDOW(chooser.gobj()), parent_window.get());
    chooser.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    chooser.add_button("_Open", Gtk::RESPONSE_ACCEPT);
    chooser.set_modal(true);
    chooser.set_select_multiple(false);
    chooser.set_filename(selected_directory);
    if (chooser.run() == Gtk::RESPONSE_ACCEPT)
      entry->set_text(chooser.get_filename());
  }
};

} // namespace

// The one flag select_files switches both title and mode, so a single call offers either files or
// folders, not a mix.
std::vector<std::string> gtk_select_files(Gtk::Window* parent_window, bool select_files, bool select_multiple,
                                          const std::vector<Glib::RefPtr<Gtk::FileFilter>>& filters,
                                          const Glib::RefPtr<Gtk::FileFilter>& default_filter) {
  Gtk::FileChooserDialog chooser(select_files ? _("Add File(s)") : _("Add Folder(s)"),
                                 select_files ? Gtk::FILE_CHOOSER_ACTION_OPEN
                                              : Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  if (parent_window != nullptr)
    chooser.set_transient_for(*parent_window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  chooser.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
  chooser.add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS
  chooser.set_local_only(true);
  chooser.set_modal(true);
  chooser.set_select_multiple(select_multiple);
  // Null filters are skipped, so a caller may pass optional ones without checking them.
  for (const auto& filter : filters)
    if (filter)
      chooser.add_filter(filter);
  if (default_filter)
    chooser.set_filter(default_filter);

  std::vector<std::string> chosen;
  if (chooser.run() == Gtk::RESPONSE_ACCEPT)
    chosen = chooser.get_filenames();
  chooser.close();
  // close() only queues the closing, so events are dispatched here to take the chooser off the
  // screen before the caller starts on the files. Other handlers may run at this point too.
  gtk_do_events();
  return chosen;
}

// Patterns are shell globs such as "*.txt", and a file matching one of them is shown. With no
// patterns the filter matches nothing.
Glib::RefPtr<Gtk::FileFilter> create_file_filter(const std::string& group_name,
                                                 const std::vector<std::string>& patterns) {
  auto filter = Gtk::FileFilter::create();
  filter->set_name(group_name);
  for (const auto& pattern : patterns)
    filter->add_pattern(pattern);
  return filter;
}

// The returned entry belongs to the box; the pointer is valid only as long as the box keeps the
// entry.
Gtk::Entry* add_directory_chooser(Gtk::Container& box, const std::string& selected_directory,
                                  Gtk::Window& parent_window) {
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_hexpand(true);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_entry_set_icon_from_stock(entry->gobj(), GTK_ENTRY_ICON_SECONDARY, "gtk-open");
  G_GNUC_END_IGNORE_DEPRECATIONS
  entry->set_placeholder_text(_("Enter path or browse for directory"));
  box.add(*entry);
  // A folder that does not exist leaves the entry empty, so the placeholder shows instead.
  if (file_system::dir_exists(selected_directory))
    entry->set_text(selected_directory);

  // Signal slots copy their functor, so the data is shared between the copies; it is freed when
  // the handler goes with the entry.
  auto browse = std::make_shared<FolderBrowse>(entry, selected_directory, parent_window);
  entry->signal_icon_release().connect(
      [browse](Gtk::EntryIconPosition, const GdkEventButton*) { browse->browse(); });
  return entry;
}

} // namespace ombrix::gtk_helper
