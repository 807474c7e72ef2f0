#include "support/PrivateDisplay.h"

#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <glib.h>

#include <chrono>
#include <thread>

namespace quorvin::test {

namespace {

// The text in pieces for xdotool: runs of ASCII, and each other character on
// its own. xdotool types a character the keyboard map lacks by binding it to a
// spare key for the moment, and a second such character right behind the
// first can be lost on a busy machine before the program has read the map.
std::vector<std::string> typing_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const std::string character(at, g_utf8_next_char(at) - at);
    const bool ascii = static_cast<unsigned char>(character[0]) < 0x80;
    if (ascii && !pieces.empty() && static_cast<unsigned char>(pieces.back()[0]) < 0x80)
      pieces.back() += character;
    else
      pieces.push_back(character);
  }
  return pieces;
}

} // namespace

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
  for (int i = 0; i < 200 && server_->running(); ++i) {
    const std::string number = server_->std_out();
    if (number.find('\n') != std::string::npos) {
      name_ = ":" + number.substr(0, number.find('\n'));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  error_ = "Xvfb did not start: " + server_->start_error() + server_->std_err();
}

PrivateDisplay::~PrivateDisplay() = default;

int PrivateDisplay::run(const std::vector<std::string>& argv, std::string* out,
                        const std::optional<std::string>& input) const {
  if (!error_.empty())
    return -1;
  std::vector<std::string> with_display = {"env", "DISPLAY=" + name_};
  with_display.insert(with_display.end(), argv.begin(), argv.end());
  return test::run(with_display, out, nullptr, input);
}

bool PrivateDisplay::focus(const std::string& window) const {
  return run({"xdotool", "windowfocus", "--sync", window}) == 0;
}

bool PrivateDisplay::type(const std::string& text) const {
  for (const std::string& piece : typing_pieces(text)) {
    if (run({"xdotool", "type", "--delay", "15", "--file", "-"}, nullptr, piece) != 0)
      return false;
    if (static_cast<unsigned char>(piece[0]) >= 0x80)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return true;
}

bool PrivateDisplay::press(const std::string& key) const {
  return run({"xdotool", "key", "--clearmodifiers", key}) == 0;
}

} // namespace quorvin::test
