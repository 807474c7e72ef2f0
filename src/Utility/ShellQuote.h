// Shell quoting: the one way a value is placed in command or script text.
//
// Every value this system writes into a command line or a generated script
// goes through shell_quote (or through escape_single_quote inside single
// quotes the caller writes), never through quoting made by hand at a call
// site. The unit depends on nothing, so that the command runner and the file
// helpers can both use it without depending on each other; the functions keep
// their home in the file_system group, and Utility/FileSystem.h offers them
// too.
#pragma once

#include <string>

namespace ombrix::file_system {

// Every "'" becomes "'\''", so the text stands for itself between single quotes.
std::string escape_single_quote(const std::string& text);

// The text as one single-quoted shell word: "'" + escaped + "'".
std::string shell_quote(const std::string& text);

} // namespace ombrix::file_system
