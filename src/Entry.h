// The tray program's entry: translations, GTK, the logging switches, the help
// option, the temporary working directory, the application object and the
// indicator's main loop, in that order.
#pragma once

#include <string>

namespace quorvin {

// Binds the text domain "quorvin" to the system's locale directory.
void set_locale();

// The one-line version banner, framed by newlines.
std::string main_help_message();

// True when the first argument after the program name asks for help, in any
// letter case.
bool is_help_request(int argc, char** argv);

int run(int argc, char** argv);

} // namespace quorvin
