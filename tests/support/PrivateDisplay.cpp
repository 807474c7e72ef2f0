#include "support/PrivateDisplay.h"

#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvin::test {

namespace {

bool key_gives_nothing(const std::vector<KeySym>& map, size_t key, int per_key) {
  return std::all_of(map.begin() + key * per_key, map.begin() + (key + 1) * per_key,
                     [](KeySym sym) { return sym == NoSymbol; });
}

// Binds each character of `text` that no key of the server's keyboard map
// gives to a key that gave nothing, for good. xdotool types a character the
// map lacks by binding it to a spare key for the moment of the key press
// only, and a busy program that reads the new map after that moment gets no
// character; a key bound before the typing starts is in the map the program
// reads, since the server tells it of the change before any key press that
// follows. False when no free key was left for a character.
bool bind_missing_characters(const std::string& display, const std::string& text) {
  Display* server = XOpenDisplay(display.c_str());
  if (server == nullptr)
    return false;
  int min_key = 0;
  int max_key = 0;
  int per_key = 0;
  XDisplayKeycodes(server, &min_key, &max_key);
  KeySym* symbols = XGetKeyboardMapping(server, min_key, max_key - min_key + 1, &per_key);
  std::vector<KeySym> map(symbols, symbols + (max_key - min_key + 1) * per_key);
  XFree(symbols);
  bool bound = true;
  size_t key = 0;
  for (const char* at = text.c_str(); *at != '\0' && bound; at = g_utf8_next_char(at)) {
    const gunichar character = g_utf8_get_char(at);
    KeySym sym = gdk_unicode_to_keyval(character);
    // Control characters (a tab, a line break) are keys xdotool names itself.
    if (g_unichar_iscntrl(character) || std::find(map.begin(), map.end(), sym) != map.end())
      continue;
    while (key * per_key < map.size() && !key_gives_nothing(map, key, per_key))
      ++key;
    bound = key * per_key < map.size();
    if (bound) {
      XChangeKeyboardMapping(server, min_key + static_cast<int>(key), 1, &sym, 1);
      map[key * per_key] = sym;
    }
  }
  XSync(server, False);
  XCloseDisplay(server);
  return bound;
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
  return error_.empty() && bind_missing_characters(name_, text) &&
         run({"xdotool", "type", "--delay", "15", "--file", "-"}, nullptr, text) == 0;
}

bool PrivateDisplay::press(const std::string& key) const {
  return run({"xdotool", "key", "--clearmodifiers", key}) == 0;
}

} // namespace quorvin::test
