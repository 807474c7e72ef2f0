// Answers the library's message boxes for a test: every CustomMessageDialog
// that comes up while the object lives is read (its title and body as the
// label shows them, and the window it was made for) and closed with its Ok
// button, from inside the box's own nested main loop. ReturnKeyAnswerer
// answers them as a user at the keyboard does instead.
#pragma once

#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <chrono>
#include <string>
#include <vector>

namespace ombrix {
class CustomMessageDialog;
}

namespace quorvin::test {

class KeyboardDisplay;

struct ShownBox {
  std::string text; // "<title>\n\n<body>"
  Gtk::Window* parent = nullptr;
};

class MessageBoxAnswerer {
public:
  MessageBoxAnswerer();
  ~MessageBoxAnswerer();
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  // The boxes answered so far, in the order they came up.
  const std::vector<ShownBox>& boxes() const { return boxes_; }
  std::vector<std::string> texts() const;

private:
  bool answer_open_box();

  sigc::connection poll_;
  std::vector<ShownBox> boxes_;
};

// Presses Return on every box that comes up while the object lives, on the
// keyboard display the boxes open on. A box that the key leaves open for a
// second is recorded in left_open() and then closed as a window (answer
// DELETE_EVENT), so that the test reports it instead of hanging in it.
class ReturnKeyAnswerer {
public:
  explicit ReturnKeyAnswerer(const KeyboardDisplay& keyboard);
  ~ReturnKeyAnswerer();
  ReturnKeyAnswerer(const ReturnKeyAnswerer&) = delete;
  ReturnKeyAnswerer& operator=(const ReturnKeyAnswerer&) = delete;

  // Every box Return was pressed on, in the order they came up.
  const std::vector<ShownBox>& boxes() const { return boxes_; }
  std::vector<std::string> texts() const;
  // Those still open a second after it.
  const std::vector<ShownBox>& left_open() const { return left_open_; }

private:
  static constexpr std::chrono::seconds kPatience{1};

  bool watch_boxes();
  void press_return_on(ombrix::CustomMessageDialog& dialog);

  const KeyboardDisplay& keyboard_;
  sigc::connection poll_;
  std::vector<ShownBox> boxes_;
  std::vector<ShownBox> left_open_;
  ombrix::CustomMessageDialog* pressed_ = nullptr;
  std::chrono::steady_clock::time_point pressed_at_;
};

} // namespace quorvin::test
