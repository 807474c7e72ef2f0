/*
 * A 50 ms main loop timer looks for an open message box, records its text and parent, then clicks
 * Ok. A box's nested loop serves the same timer, so a call that blocks on its box still returns.
 */
#include "support/MessageBoxes.h"

#include "Utility/Gtk/CustomMessageDialog.h"
#include "support/GtkDriver.h"

#include <glibmm/main.h>

namespace quorvin::test {

MessageBoxAnswerer::MessageBoxAnswerer() {
  poll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &MessageBoxAnswerer::answer_open_box), 50);
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
  poll_.disconnect();
}

std::vector<std::string> MessageBoxAnswerer::texts() const {
  std::vector<std::string> texts;
  for (const ShownBox& box : boxes_)
    texts.push_back(box.text);
  return texts;
}

bool MessageBoxAnswerer::answer_open_box() {
  auto* dialog = find_toplevel<ombrix::CustomMessageDialog>();
  if (dialog != nullptr && dialog->ok_button() != nullptr) {
    boxes_.push_back({dialog->message_label().get_text(), dialog->get_transient_for()});
    dialog->ok_button()->clicked();
  }
  // True keeps the timer alive for later boxes.
  return true;
}

} // namespace quorvin::test
