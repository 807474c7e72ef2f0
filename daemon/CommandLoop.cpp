#include "CommandLoop.h"

#include "Utility/FdWrite.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>
#include <unistd.h>

namespace quorvin::daemon {

using ombrix::file_system::shell_quote;
using ombrix::logging::log_debug;
using ombrix::logging::log_error;

namespace {

// The rule udev reads: udisks leaves devices below a USB bus alone, all
// others as before. Match and assignment share one line, which is what
// makes them one rule.
constexpr const char* kUdevRule = "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\"\n";
constexpr const char* kUdevRuleVariable = "QUORVIN_DAEMON_UDEV_RULE";

// What a command line that lacks arguments is answered with: the wait status
// of a script that ended with exit code 1, as a refused command would give.
constexpr int kMissingArgumentStatus = 1 << 8;

constexpr size_t kFirstArgument = 2;

// Time depends only on the length of the text the peer sent, never on where
// it first differs from the key. `key` is never empty.
bool same_key(const std::string& given, const std::string& key) {
  unsigned char difference = given.size() == key.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ key[i % key.size()]);
  return difference == 0;
}

// Fields `from` and on, joined again with "|": the last argument may itself
// hold a "|" (a passphrase does, now and then).
std::string rest_of_line(const std::vector<std::string>& fields, size_t from) {
  std::string text = fields[from];
  for (size_t i = from + 1; i < fields.size(); ++i)
    text += "|" + fields[i];
  return text;
}

bool is_device_path(const std::string& path) {
  return path.rfind("/dev/", 0) == 0;
}

} // namespace

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  if (line.empty())
    return fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    if (bar == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

CommandLoop::CommandLoop(LineReader& input, Output output, ScriptRunner runner, std::string udev_rule_path)
    : input_(input), output_(std::move(output)), runner_(std::move(runner)),
      udev_rule_path_(std::move(udev_rule_path)) {}

CommandLoop::ScriptRunner CommandLoop::script_runner() {
  return [](const std::string& script, const std::optional<std::string>& input) {
    ombrix::process_helper::ScriptOptions options;
    options.input = input;
    return ombrix::process_helper::exec_script_sync(script, options);
  };
}

CommandLoop::Output CommandLoop::standard_output() {
  // A failed write means the tray is gone; the end of our input will follow.
  return [](const std::string& text) { ombrix::file_system::fd_write_all(STDOUT_FILENO, text); };
}

std::string CommandLoop::udev_rule_path_from_environment() {
  const char* path = g_getenv(kUdevRuleVariable);
  return (path != nullptr && *path != '\0') ? path : kDefaultUdevRulePath;
}

CommandLoop::End CommandLoop::start_application() {
  output_(kPrompt);

  std::string line;
  LineReader::Result read;
  do {
    read = input_.next(line);
  } while (read == LineReader::Result::kLine && line.empty());
  if (read == LineReader::Result::kEnd)
    return End::kFinished;
  if (read == LineReader::Result::kTooLong)
    return refuse_line();
  session_key_ = line;

  for (;;) {
    read = input_.next(line);
    if (read == LineReader::Result::kEnd)
      return End::kFinished;
    // A line too long to hold is not looked into: it is refused like a wrong key.
    const std::vector<std::string> fields =
        read == LineReader::Result::kLine ? split_fields(line) : std::vector<std::string>();
    if (fields.empty() || !same_key(fields[0], session_key_))
      return refuse_line();
    if (!dispatch(fields))
      return End::kFinished;
  }
}

CommandLoop::End CommandLoop::refuse_line() {
  log_error("Invalid session key!");
  return End::kInvalidKey;
}

bool CommandLoop::dispatch(const std::vector<std::string>& fields) {
  const std::string word = fields.size() > 1 ? fields[1] : "";
  if (word == "luks_unlock")
    luks_unlock(fields);
  else if (word == "luks_lock")
    luks_lock(fields);
  else if (word == "automount_on")
    set_udev_rule_for_usb_automount(true);
  else if (word == "automount_off")
    set_udev_rule_for_usb_automount(false);
  else if (word == "exit")
    return false;
  else
    log_error("Command not understood");
  return true;
}

bool CommandLoop::has_arguments(const std::vector<std::string>& fields,
                                const std::vector<std::string>& names) {
  if (fields.size() >= kFirstArgument + names.size())
    return true;
  const std::string word = fields[1];
  std::string text;
  for (size_t i = fields.size() - kFirstArgument; i < names.size(); ++i)
    text += word + ": " + _("missing argument") + ": " + names[i] + "\n";
  print_output(kMissingArgumentStatus, std::nullopt, text);
  return false;
}

void CommandLoop::luks_unlock(const std::vector<std::string>& fields) {
  if (!has_arguments(fields, {_("device path"), _("passphrase")}))
    return;
  const std::string& device = fields[kFirstArgument];
  if (!is_device_path(device))
    output_("E: unknown device\n");
  const std::string passphrase = rest_of_line(fields, kFirstArgument + 1);
  const std::string mapping = ombrix::file_system::file_basename(device) + "_crypt";

  const std::string script =
      "cryptsetup luksOpen -v --key-file - " + shell_quote(device) + " " + shell_quote(mapping);
  const ombrix::CommandResult result = runner_(script, passphrase);
  print_output(result.status, result.std_out, result.std_err);
}

void CommandLoop::luks_lock(const std::vector<std::string>& fields) {
  if (!has_arguments(fields, {_("device path")}))
    return;
  const std::string& device = fields[kFirstArgument];
  if (!is_device_path(device))
    output_("E:unknown device");

  const std::string script = "cryptsetup luksClose -v " + shell_quote(device);
  log_debug(script);
  const ombrix::CommandResult result = runner_(script, std::nullopt);
  print_output(result.status, result.std_out, result.std_err);
}

void CommandLoop::set_udev_rule_for_usb_automount(bool enable) {
  if (enable)
    ombrix::file_system::file_delete(udev_rule_path_);
  else
    ombrix::file_system::file_write(udev_rule_path_, kUdevRule);
}

void CommandLoop::open_baobab(const std::vector<std::string>& fields) {
  if (!has_arguments(fields, {_("folder path")}))
    return;
  const std::string& folder = fields[kFirstArgument];
  if (!ombrix::file_system::dir_exists(folder))
    output_("E:unknown path");

  const std::string script = "baobab " + shell_quote(folder);
  log_debug(script);
  const ombrix::CommandResult result = runner_(script, std::nullopt);
  print_output(result.status, result.std_out, result.std_err);
}

void CommandLoop::print_output(int status, const std::optional<std::string>& std_out,
                               const std::optional<std::string>& std_err) {
  std::string block = "STATUS=" + std::to_string(status) + "\n";
  if (std_out && !std_out->empty())
    block += "STD_OUT:\n" + *std_out + "\n";
  if (std_err && !std_err->empty())
    block += "STD_ERR:\n" + *std_err + "\n";
  output_(block);
}

} // namespace quorvin::daemon
