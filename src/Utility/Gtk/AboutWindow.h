// The library's about dialog: a logo page (logo, name, version, comments, web
// link, rights notice) and a credits page (credit lists by section, with
// links for names that carry an address), switched by a Credits/Back button.
//
// A caller creates it empty, sets its properties - real GObject properties,
// also reachable by name ("program-name", "third-party", ...) - calls
// initialize() once and shows it with all its children. Credit lines are
// plain text or "name:address"; an address gets "mailto:" when it holds an
// at sign and "http://" when it has no scheme of its own.
#pragma once

#include <gdkmm/pixbuf.h>
#include <glibmm/property.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>

#include <string>
#include <vector>

namespace ombrix {

class AboutWindow : public Gtk::Dialog {
public:
  using Lines = std::vector<Glib::ustring>;

  AboutWindow();

  Lines get_artists() const { return artists_.get_value(); }
  void set_artists(const Lines& value) { artists_.set_value(value); }
  Lines get_authors() const { return authors_.get_value(); }
  void set_authors(const Lines& value) { authors_.set_value(value); }
  Lines get_contributors() const { return contributors_.get_value(); }
  void set_contributors(const Lines& value) { contributors_.set_value(value); }
  Glib::ustring get_comments() const { return comments_.get_value(); }
  void set_comments(const Glib::ustring& value) { comments_.set_value(value); }
  Glib::ustring get_copyright() const { return copyright_.get_value(); }
  void set_copyright(const Glib::ustring& value) { copyright_.set_value(value); }
  Lines get_documenters() const { return documenters_.get_value(); }
  void set_documenters(const Lines& value) { documenters_.set_value(value); }
  Lines get_donations() const { return donations_.get_value(); }
  void set_donations(const Lines& value) { donations_.set_value(value); }
  Glib::ustring get_license() const { return license_.get_value(); }
  void set_license(const Glib::ustring& value) { license_.set_value(value); }
  Glib::RefPtr<Gdk::Pixbuf> get_logo() const { return logo_.get_value(); }
  void set_logo(const Glib::RefPtr<Gdk::Pixbuf>& value) { logo_.set_value(value); }
  Glib::ustring get_program_name() const { return program_name_.get_value(); }
  void set_program_name(const Glib::ustring& value) { program_name_.set_value(value); }
  Lines get_translators() const { return translators_.get_value(); }
  void set_translators(const Lines& value) { translators_.set_value(value); }
  Lines get_third_party() const { return third_party_.get_value(); }
  void set_third_party(const Lines& value) { third_party_.set_value(value); }
  Glib::ustring get_version() const { return version_.get_value(); }
  void set_version(const Glib::ustring& value) { version_.set_value(value); }
  Glib::ustring get_website() const { return website_.get_value(); }
  void set_website(const Glib::ustring& value) { website_.set_value(value); }
  Glib::ustring get_website_label() const { return website_label_.get_value(); }
  void set_website_label(const Glib::ustring& value) { website_label_.set_value(value); }

  // Fills the widgets from the properties; call once, before showing.
  void initialize();

  // Appends one credit row: a wrapped markup label, or a link button for a
  // "name:address" line.
  void add_line(const std::string& text);

  // The address a credit line links to ("name:address"), or "" without one.
  static std::string credit_address(const std::string& line);

  // For a dialog made with new whose creator keeps no pointer: once it is
  // closed (Close, or its parent went away) the object deletes itself.
  void delete_when_closed();

  Gtk::Box& logo_page() { return vbox_logo_; }
  Gtk::Box& credits_page() { return vbox_credits_; }
  Gtk::Box& credit_lines() { return vbox_lines_; }
  Gtk::Button& credits_button() { return btn_credits_; }
  Gtk::Button& close_button() { return btn_close_; }
  Gtk::Image& logo_image() { return img_logo_; }
  Gtk::Label& program_name_label() { return lbl_program_name_; }
  Gtk::Label& version_label() { return lbl_version_; }
  Gtk::Label& comments_label() { return lbl_comments_; }
  Gtk::Label& copyright_label() { return lbl_copyright_; }
  Gtk::LinkButton& website_button() { return lbtn_website_; }

private:
  void build_logo_page();
  void build_credits_page();
  void build_buttons();
  void add_section(const Glib::ustring& title, const Lines& lines);
  void switch_page();
  void set_credits_button_face(bool credits_shown);
  bool open_link(Gtk::LinkButton& button);

  // Installed in this order, so they carry the property ids 1 to 15.
  Glib::Property<Lines> artists_;
  Glib::Property<Lines> authors_;
  Glib::Property<Lines> contributors_;
  Glib::Property<Glib::ustring> comments_;
  Glib::Property<Glib::ustring> copyright_;
  Glib::Property<Lines> documenters_;
  Glib::Property<Lines> donations_;
  Glib::Property<Glib::ustring> license_;
  Glib::Property<Glib::RefPtr<Gdk::Pixbuf>> logo_;
  Glib::Property<Glib::ustring> program_name_;
  Glib::Property<Lines> translators_;
  Glib::Property<Lines> third_party_;
  Glib::Property<Glib::ustring> version_;
  Glib::Property<Glib::ustring> website_;
  Glib::Property<Glib::ustring> website_label_;

  Gtk::Box* vbox_main_ = nullptr;
  Gtk::Box vbox_logo_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box vbox_credits_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box vbox_lines_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow sw_credits_;
  Gtk::Button btn_credits_;
  Gtk::Button btn_close_;
  Gtk::Image img_logo_;
  Gtk::Label lbl_program_name_;
  Gtk::Label lbl_version_;
  Gtk::Label lbl_comments_;
  Gtk::LinkButton lbtn_website_;
  Gtk::Label lbl_copyright_;
  Gtk::Label lbl_spacer_;
};

} // namespace ombrix
