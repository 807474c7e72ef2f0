// The one way this library runs another program.
//
// A child is started from an argument vector (never through a shell), with
// an optional text written to its standard input (this is how passphrases
// reach their commands: never on a command line), and its standard output and
// standard error either captured or passed through. Input and both outputs
// are pumped in one poll loop, so a child that writes a lot before reading,
// or exits before reading its input (EPIPE), never dead-locks the caller.
// The result is the raw wait status as waitpid reports it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrix {

struct ChildOptions {
  std::string working_dir;          // empty: the caller's
  std::optional<std::string> input; // none: standard input is /dev/null
  bool capture = true;              // false: the child writes to our own streams
  bool search_path = true;          // look the program up on PATH
};

struct CommandResult {
  int status = -1; // raw wait status; -1 when nothing could be started
  std::optional<std::string> std_out;
  std::optional<std::string> std_err;
  std::string error; // why the start failed, when status is -1
};

// Runs the program to completion.
CommandResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts the program without waiting and without pipes; it is reaped without
// our involvement. Answers the start error, or "" when it started.
std::string spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir = "");

} // namespace ombrix
