// Running commands and generated bash scripts, and the per-process temporary
// working directory they run in.
//
// A generated script records the exit code of its commands in a file named
// "status" and in a file named after the code, in its working directory, and
// ends with that code. Runners answer the raw wait status (exit code n gives
// n * 256) or -1 when nothing could be started. An admin run writes a second
// script, "script-admin.sh", that runs the first through pkexec, in the first
// script's own directory (pkexec alone would start it in root's home).
#pragma once

#include "Utility/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace ombrix::process_helper {

// This run's private working directory; empty until init_tmp has run.
extern std::string temp_dir;

// Prepares temp_dir below "<tmp>/<subdir_name>", or below
// "~/.temp/<subdir_name>" when the system directory cannot be used.
void init_tmp(const std::string& subdir_name);

// A new directory temp_dir + "/" + 8 random characters, or none.
std::optional<std::string> create_temp_subdir();

// Splits `cmd` by the shell's quoting rules (no shell runs) and runs it with
// standard input on /dev/null, capturing both outputs.
CommandResult exec_sync(const std::string& cmd);

// Writes the script text around `commands`; answers the path to run (the
// pkexec wrapper when `as_admin`), or none, with the reason in `error` when
// one is given. Without `script_path` the script goes into temp_dir: before
// init_tmp has run nothing is written and the answer is none, with an error
// line unless `quiet`.
std::optional<std::string> save_bash_script_temp(const std::string& commands,
                                                 const std::optional<std::string>& script_path = std::nullopt,
                                                 bool force_locale = true, bool quiet = false,
                                                 bool as_admin = false, std::string* error = nullptr);

// The generated text of a script around `commands`.
std::string bash_script_text(const std::string& commands, bool force_locale);

// A fresh script path in temp_dir, without the ".sh" extension.
std::string new_temp_file_path();

struct ScriptOptions {
  bool quiet = false;
  bool as_admin = false;
  bool delete_script = true;
  bool pass_output = false;
  // Written to the script's standard input (then closed); never part of the
  // script text. None: standard input is /dev/null.
  std::optional<std::string> input;
};

CommandResult exec_script_sync(const std::string& script, const ScriptOptions& options = {});

// 0 when the script was started without waiting, 1 when it could not be.
int exec_script_async(const std::string& script);

// `which`'s output for the command, trailing line feed included, or "".
std::string get_cmd_path(const std::string& cmd);

// get_cmd_path for every command, in the same order; the lookups run at the
// same time, so a long list costs about as much as its slowest lookup.
std::vector<std::string> get_cmd_paths(const std::vector<std::string>& cmds);

} // namespace ombrix::process_helper
