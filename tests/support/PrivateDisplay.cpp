/*
 * Starts an Xvfb through TrayProcess and runs commands against it. The constructor leaves either
 * name_ or error_ set, and run() refuses to work once error_ is set.
 */
#include "support/PrivateDisplay.h"

#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <thread>

namespace quorvin::test {

PrivateDisplay::PrivateDisplay(const std::string& screen) {
  if (!have_command("Xvfb")) {
    error_ = "needs the command Xvfb";
    return;
  }
  // Xvfb picks a free display number itself and writes it to -displayfd.
  TrayProcess::Options options;
  options.binary = "/usr/bin/Xvfb";
  options.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  options.isolate = false;
  server_ = std::make_unique<TrayProcess>(options);
  // Up to 200 rounds of 25 ms give about five seconds; a server that exits ends the wait at once.
  for (int i = 0; i < 200 && server_->running(); ++i) {
    const std::string number = server_->std_out();
    // The line end shows that the number is complete: "12\n" becomes ":12", while a lone "1" might
    // still grow.
    if (number.find('\n') != std::string::npos) {
      name_ = ":" + number.substr(0, number.find('\n'));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  error_ = "Xvfb did not start: " + server_->start_error() + server_->std_err();
}

PrivateDisplay::~PrivateDisplay() = default;

int PrivateDisplay::run(const std::vector<std::string>& argv, std::string* out) const {
  if (!error_.empty())
    return -1;
  std::vector<std::string> with_display = {"env", "DISPLAY=" + name_};
  with_display.insert(with_display.end(), argv.begin(), argv.end());
  return test::run(with_display, out);
}

} // namespace quorvin::test
