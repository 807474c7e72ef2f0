/*
 * Two answerers watch for message boxes from a GLib timeout every 50 ms, which also fires inside a
 * box's own nested main loop. MessageBoxAnswerer clicks Ok on the box it finds. ReturnKeyAnswerer
 * presses Return once per box and, on later polls, closes a box that stayed open. Both copy the
 * text before they answer, as the box may be gone afterwards.
 */
#include "support/MessageBoxes.h"

#include "Utility/Gtk/CustomMessageDialog.h"
#include "support/GtkDriver.h"
#include "support/KeyboardDisplay.h"

#include <glibmm/main.h>

namespace quorvin::test {

namespace {

ShownBox shown_box(ombrix::CustomMessageDialog& dialog) {
  return {dialog.message_label().get_text(), dialog.get_transient_for()};
}

std::vector<std::string> texts_of(const std::vector<ShownBox>& boxes) {
  std::vector<std::string> texts;
  for (const ShownBox& box : boxes)
    texts.push_back(box.text);
  return texts;
}

// Set on a box once Return was pressed on it: a later box may be made at the
// same address.
constexpr char kPressedMark[] = "quorvin-test-return-pressed";

} // namespace

MessageBoxAnswerer::MessageBoxAnswerer() {
  poll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &MessageBoxAnswerer::answer_open_box), 50);
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
  // The timeout calls into this object, so it must not outlive it.
  poll_.disconnect();
}

std::vector<std::string> MessageBoxAnswerer::texts() const {
  return texts_of(boxes_);
}

bool MessageBoxAnswerer::answer_open_box() {
  auto* dialog = find_toplevel<ombrix::CustomMessageDialog>();
  if (dialog != nullptr && dialog->ok_button() != nullptr) {
    boxes_.push_back(shown_box(*dialog));
    dialog->ok_button()->clicked();
  }
  // True keeps the timeout connected for the next box.
  return true;
}

ReturnKeyAnswerer::ReturnKeyAnswerer(const KeyboardDisplay& keyboard) : keyboard_(keyboard) {
  poll_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &ReturnKeyAnswerer::watch_boxes), 50);
}

ReturnKeyAnswerer::~ReturnKeyAnswerer() {
  poll_.disconnect();
}

std::vector<std::string> ReturnKeyAnswerer::texts() const {
  return texts_of(boxes_);
}

bool ReturnKeyAnswerer::watch_boxes() {
  auto* dialog = find_toplevel<ombrix::CustomMessageDialog>();
  // A box that is not mapped yet cannot take the keyboard focus, so it is left for a later poll.
  if (dialog == nullptr || !dialog->get_mapped())
    return true;
  if (g_object_get_data(G_OBJECT(dialog->gobj()), kPressedMark) == nullptr)
    press_return_on(*dialog);
  else if (dialog == pressed_ && std::chrono::steady_clock::now() - pressed_at_ > kPatience) {
    left_open_.push_back(shown_box(*dialog));
    // Forgetting the box keeps later polls from recording and closing it a second time.
    pressed_ = nullptr;
    dialog->response(Gtk::RESPONSE_DELETE_EVENT);
  }
  return true;
}

void ReturnKeyAnswerer::press_return_on(ombrix::CustomMessageDialog& dialog) {
  // Marked before the key is sent, so a press that fails is not repeated at the next poll; the box
  // is then closed once kPatience has passed.
  g_object_set_data(G_OBJECT(dialog.gobj()), kPressedMark, GINT_TO_POINTER(1));
  boxes_.push_back(shown_box(dialog));
  pressed_ = &dialog;
  pressed_at_ = std::chrono::steady_clock::now();
  if (!keyboard_.press(dialog, "Return"))
    ADD_FAILURE() << "xdotool could not press Return on the box";
}

} // namespace quorvin::test
