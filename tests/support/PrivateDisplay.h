// An X server of a test's own (Xvfb), for tests that drive windows with
// clicks and keys or photograph the screen: on the test bed's shared display
// another test's window may lie over the one a click is meant for.
//
//   PrivateDisplay display("800x400x24");             // check display.error()
//   options.env["DISPLAY"] = display.name();           // the program shows here
//   display.run({"xdotool", "search", "--name", "Box"}, &out);
#pragma once

#include <memory>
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

  // Runs argv with DISPLAY set to this server; its exit status, as run() of
  // TestBed.h gives it.
  int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;

private:
  std::unique_ptr<TrayProcess> server_;
  std::string name_;
  std::string error_;
};

} // namespace quorvin::test
