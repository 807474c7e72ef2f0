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

// A child left running with pipes on its three standard streams. Our ends
// are close-on-exec, so no other child of the program inherits them.
struct PipedChild {
  int pid = -1; // -1 when nothing could be started
  int input_fd = -1;
  int output_fd = -1;
  int error_fd = -1;
  std::string error; // why the start failed, when pid is -1
};

// Starts the program with its standard input, output and error on pipes and
// returns at once; the child leads a process group of its own (its id is the
// child's). The caller owns the three descriptors and must reap the child
// (wait_child).
PipedChild start_piped_child(const std::vector<std::string>& argv, const std::string& working_dir = "",
                             bool search_path = true);

// Blocks until the child ends and reaps it; its raw wait status, or -1.
int wait_child(int pid);

// Writes every byte of `text` to a child's input. A child that closed its
// input gives false with errno EPIPE, never a SIGPIPE for the program.
bool write_to_child(int fd, const std::string& text);

// Starts the program without waiting and without pipes; it is reaped without
// our involvement. Answers the start error, or "" when it started.
std::string spawn_detached(const std::vector<std::string>& argv, const std::string& working_dir = "");

} // namespace ombrix
