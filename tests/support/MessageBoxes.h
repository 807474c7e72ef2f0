// Answers the library's message boxes for a test: every CustomMessageDialog
// that comes up while the object lives is read (its title and body as the
// label shows them, and the window it was made for) and closed with its Ok
// button, from inside the box's own nested main loop.
#pragma once

#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

namespace quorvin::test {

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

} // namespace quorvin::test
