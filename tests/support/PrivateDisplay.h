// An X server of a test's own (Xvfb), for tests that drive windows with
// clicks and keys or photograph the screen: on the test bed's shared display
// another test's window may lie over the one a click is meant for, and keys
// go wherever another test last put the focus.
//
// It is the one way the tests type text: type() hands the text to xdotool on
// its standard input, so a passphrase typed into a box stands on no command
// line, where every process on the machine could read it. Characters the
// keyboard map lacks are bound to spare keys of this server first.
//
//   PrivateDisplay display("800x400x24");             // check display.error()
//   options.env["DISPLAY"] = display.name();           // the program shows here
//   display.run({"xdotool", "search", "--name", "Box"}, &out);
//   display.focus(window) && display.type(passphrase) && display.press("Return");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::test {

class TrayProcess;

class PrivateDisplay {
public:
  // Starts the server with one screen of `screen` (WIDTHxHEIGHTxDEPTH).
  explicit PrivateDisplay(const std::string& screen = "1024x768x24");
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Empty when the server runs, else why not.
  const std::string& error() const { return error_; }
  // The DISPLAY value, such as ":3".
  const std::string& name() const { return name_; }

  // Runs argv with DISPLAY set to this server, `input` on its standard
  // input; its exit status, as run() of TestBed.h gives it.
  int run(const std::vector<std::string>& argv, std::string* out = nullptr,
          const std::optional<std::string>& input = std::nullopt) const;

  // Gives `window` (an X window id) the keyboard focus, as a window manager
  // gives it to a window that maps (there is none here). False when xdotool
  // could not.
  bool focus(const std::string& window) const;
  // Types `text` (UTF-8) as key events into the window that has the focus.
  bool type(const std::string& text) const;
  // Presses and releases `key`, an X key name such as "Return".
  bool press(const std::string& key) const;

private:
  std::unique_ptr<TrayProcess> server_;
  std::string name_;
  std::string error_;
};

} // namespace quorvin::test
