// The daemon's side of the line protocol with the tray, and the commands it
// runs as root.
//
// The loop writes the prompt "WAITING_FOR_KEY:", takes the first non-empty
// line as the session key and then serves lines of the form
// "<key>|<word>|<argument>...": LUKS unlock and lock (each answered with a
// "STATUS=" block), the USB automount switch and exit. A line without the
// key ends the daemon with status 1 at once.
//
// Everything that touches the world is handed in: where the lines come from,
// where the answers go, how a generated script is run and where the udev
// rule lives. The daemon wires these to stdin, stdout, the script runner and
// /etc/udev/rules.d; tests and the fuzzer wire them to their own.
#pragma once

#include "LineReader.h"
#include "Utility/ChildProcess.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::daemon {

class CommandLoop {
public:
  // Runs one generated script as root and waits for it; `input`, when set,
  // is written to the script's standard input and the pipe closed after it.
  using ScriptRunner = std::function<ombrix::CommandResult(const std::string& script,
                                                           const std::optional<std::string>& input)>;
  // Writes protocol text; it must reach the peer at once (no buffering).
  using Output = std::function<void(const std::string& text)>;

  enum class End {
    kFinished,   // "exit" or the end of the input
    kInvalidKey, // a line without the session key (or one too long to hold)
  };

  static constexpr const char* kPrompt = "WAITING_FOR_KEY:\n";
  static constexpr const char* kDefaultUdevRulePath = "/etc/udev/rules.d/85-no-automount.rules";

  CommandLoop(LineReader& input, Output output, ScriptRunner runner, std::string udev_rule_path);

  // The generated-script runner of the library: run in the temporary working
  // directory, both outputs captured, the script deleted afterwards.
  static ScriptRunner script_runner();
  // Standard output, one write per text.
  static Output standard_output();
  // The rule file the daemon switches: kDefaultUdevRulePath unless the
  // environment names another (tests do; pkexec clears the environment, so
  // no caller of the tray can).
  static std::string udev_rule_path_from_environment();

  // Prompt, key and commands until the loop ends.
  End start_application();

  // The commands; `fields` is the whole split line, key and word included.
  void luks_unlock(const std::vector<std::string>& fields);
  void luks_lock(const std::vector<std::string>& fields);
  void set_udev_rule_for_usb_automount(bool enable);
  // Runs the disk-usage analyser on a folder; no command word reaches it.
  void open_baobab(const std::vector<std::string>& fields);

  // The answer block: "STATUS=<status>", then the non-empty outputs each
  // under its own heading.
  void print_output(int status, const std::optional<std::string>& std_out,
                    const std::optional<std::string>& std_err);

private:
  // False, after answering the line with the names of the arguments it
  // lacks (and running nothing), when it has fewer fields than `names`.
  bool has_arguments(const std::vector<std::string>& fields, const std::vector<std::string>& names);
  End refuse_line();
  // False when the loop must stop.
  bool dispatch(const std::vector<std::string>& fields);

  LineReader& input_;
  Output output_;
  ScriptRunner runner_;
  std::string udev_rule_path_;
  std::string session_key_;
};

// The line split at every "|", with no limit on the number of fields; an
// empty line has no fields at all.
std::vector<std::string> split_fields(const std::string& line);

} // namespace quorvin::daemon
