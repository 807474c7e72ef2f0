// The library's modal message box: an icon chosen by the message type, a bold
// title over the body, and the buttons of a buttons type. A box with an Ok
// button opens with Ok focused and default, so Return closes it.
//
// Title and body are shown as typed (they are escaped before they go into the
// label markup). A body taller than 400 pixels scrolls inside a 400-pixel
// area instead of stretching the dialog off the screen. The dialog is visible
// once constructed; the caller runs it and destroys it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>

#include <string>

namespace ombrix {

class CustomMessageDialog : public Gtk::Dialog {
public:
  // Tallest message area, in pixels, before the body scrolls.
  static constexpr int kMaxMessageHeight = 400;

  CustomMessageDialog(const std::string& msg_title, const std::string& msg_body, Gtk::MessageType type,
                      Gtk::Window* parent, Gtk::ButtonsType buttons);

  Gtk::Label& message_label() { return lbl_msg_; }
  Gtk::ScrolledWindow& message_area() { return sw_msg_; }
  Gtk::Image& message_icon() { return img_icon_; }
  Gtk::Button* ok_button() const { return btn_ok_; }
  Gtk::Button* cancel_button() const { return btn_cancel_; }
  Gtk::Button* yes_button() const { return btn_yes_; }
  Gtk::Button* no_button() const { return btn_no_; }

  // The stock icon shown for a message type.
  static const char* icon_name_for(Gtk::MessageType type);

private:
  void init_window();
  void add_buttons();
  void focus_ok_button();
  void limit_message_height();

  Gtk::Box* vbox_main_ = nullptr;
  Gtk::Box hbox_message_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image img_icon_;
  Gtk::Label lbl_msg_;
  Gtk::ScrolledWindow sw_msg_;
  Gtk::Button* btn_ok_ = nullptr;
  Gtk::Button* btn_cancel_ = nullptr;
  Gtk::Button* btn_yes_ = nullptr;
  Gtk::Button* btn_no_ = nullptr;
  std::string msg_title_;
  std::string msg_body_;
  Gtk::MessageType type_;
  Gtk::ButtonsType buttons_;
};

} // namespace ombrix
