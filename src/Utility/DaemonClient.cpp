#include "Utility/DaemonClient.h"

#include "Utility/FdWrite.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace ombrix {

using logging::log_error;
using logging::log_msg;

namespace {

constexpr int kReadyPollMs = 100;
constexpr int kAnswerPollMs = 200;
constexpr int kQuietPollMs = 20;
constexpr const char* kExitCommand = "exit";

// The daemon's lines, searched anywhere in a line, compiled once per process.
class RegexList {
public:
  static const RegexList& instance() {
    static const RegexList list;
    return list;
  }
  GRegex* find(const std::string& name) const {
    auto it = regexes_.find(name);
    return it == regexes_.end() ? nullptr : it->second;
  }

private:
  RegexList() {
    const std::pair<const char*, const char*> entries[] = {
        {"status", "STATUS=([0-9\\-]+)"},
        {"output", "STD_OUT:"},
        {"error", "STD_ERR:"},
        {"wait-key", "WAITING_FOR_KEY:"},
    };
    for (const auto& [name, pattern] : entries) {
      GError* error = nullptr;
      GRegex* regex = g_regex_new(pattern, G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, &error);
      if (regex == nullptr) {
        log_error(error->message);
        g_error_free(error);
        return;
      }
      regexes_[name] = regex;
    }
  }
  std::map<std::string, GRegex*> regexes_;
};

bool matches(const char* name, const std::string& line, std::string* group = nullptr) {
  GRegex* regex = RegexList::instance().find(name);
  if (regex == nullptr)
    return false;
  GMatchInfo* info = nullptr;
  const bool found = g_regex_match(regex, line.c_str(), G_REGEX_MATCH_DEFAULT, &info);
  if (found && group != nullptr) {
    *group = glib::take_string(g_match_info_fetch(info, 1));
  }
  g_match_info_free(info);
  return found;
}

// Dispatches what is pending on GLib's default main context, where the
// toolkit's events arrive.
void run_pending_events() {
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
}

std::chrono::steady_clock::rep now_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

std::shared_ptr<Daemon> Daemon::create(const std::string& daemon_process_name, bool admin_mode) {
  return std::shared_ptr<Daemon>(new Daemon(daemon_process_name, admin_mode));
}

Daemon::Daemon(const std::string& daemon_process_name_, bool admin_mode_)
    : daemon_process_name(daemon_process_name_), admin_mode(admin_mode_), std_out_(kMaxAnswerText),
      std_err_(kMaxAnswerText), stray_errors_(kMaxAnswerText) {
  RegexList::instance();
}

std::string Daemon::launcher_command() const {
  // pkexec runs the daemon program itself, by its path: the polkit action of
  // the installed daemon applies, and root never runs a script that the
  // user's own processes could rewrite. The daemon needs no display.
  const std::string daemon = file_system::shell_quote(daemon_process_name);
  return admin_mode ? "pkexec " + daemon : daemon;
}

void Daemon::start_daemon() {
  file_system::dir_create(working_dir);
  std::string error;
  if (!start_launcher(error))
    start_failed(error);
  log_msg("Started daemon process");
}

bool Daemon::start_launcher(std::string& error) {
  auto launcher =
      process_helper::save_bash_script_temp(launcher_command(), script_file, true, false, false, &error);
  if (!launcher)
    return false;
  script_file = *launcher;
  if (begin())
    return true;
  error = get_start_error();
  return false;
}

void Daemon::start_failed(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    start_error_ = reason;
  }
  mark_ended();
}

void Daemon::mark_ended() {
  ended_ = true;
}

bool Daemon::wait_until_ready() {
  while (!is_ready_ && !ended_)
    system::sleep_ms(kReadyPollMs);
  if (is_ready_)
    return true;
  std::lock_guard<std::mutex> lock(answer_mutex_);
  std_err_.clear();
  std_err_.append(end_report());
  return false;
}

int Daemon::send_command(const std::string& line) {
  // The wait runs events, so a handler could try to send inside it; two
  // answers would then mix.
  if (waiting_) {
    log_error("Daemon.send_command(): another command is waiting for its answer");
    return -1;
  }
  std::string key;
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    std_out_.clear();
    std_err_.clear();
    reading_stdout_ = false;
    reading_stderr_ = false;
    key = session_key_;
  }
  status_code_ = -1;
  answered_ = false;
  if (ended_) {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    std_err_.append(end_report());
    return -1;
  }
  // Before the key has gone out the daemon would take this line for the key.
  if (!is_ready_) {
    log_error("Daemon.send_command(): the daemon is not ready");
    return -1;
  }
  // The daemon refuses a longer line as it refuses a wrong key, and ends.
  if (line.size() > kMaxCommandLength) {
    log_error("Daemon.send_command(): the command is too long for one line");
    return -1;
  }
  {
    // What the daemon said before this command has been answered for.
    std::lock_guard<std::mutex> lock(answer_mutex_);
    stray_errors_.clear();
    // "exit" has no answer.
    collecting_ = line != kExitCommand;
  }
  write_stdin(key + "|" + line);
  if (line == kExitCommand)
    return -1;
  waiting_ = true;
  wait_for_answer();
  waiting_ = false;
  end_collection();
  if (!answered_) {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    std_err_.append(end_report());
    return -1;
  }
  return status_code_;
}

void Daemon::wait_for_answer() {
  while (!answered_ && !ended_) {
    system::sleep_ms(kAnswerPollMs);
    run_pending_events();
  }
  if (answered_)
    wait_for_rest_of_answer();
}

void Daemon::wait_for_rest_of_answer() {
  // The blocks follow the STATUS line; the daemon writes them at once, so a
  // short silence (or the daemon's end) means the answer is whole. A daemon
  // that never falls silent has said what it had to by the time limit.
  const auto deadline =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(status_line_time_.load())) +
      kAnswerTimeLimit;
  while (!ended_ && !daemon_quiet_for(kAnswerQuietTime) && std::chrono::steady_clock::now() < deadline) {
    system::sleep_ms(kQuietPollMs);
    run_pending_events();
  }
}

void Daemon::end_collection() {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  collecting_ = false;
  reading_stdout_ = false;
  reading_stderr_ = false;
}

bool Daemon::daemon_quiet_for(std::chrono::milliseconds quiet) const {
  const auto since_last = std::chrono::steady_clock::duration(now_ticks() - last_line_time_);
  return since_last >= quiet;
}

std::string Daemon::get_std_out() const {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  return std_out_.text();
}

std::string Daemon::get_std_err() const {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  return std_err_.text();
}

void Daemon::parse_stdout_line(const std::string& out_line) {
  const auto arrived = now_ticks();
  last_line_time_ = arrived;
  std::string status;
  if (matches("status", out_line, &status)) {
    status_code_ = static_cast<int>(std::strtol(status.c_str(), nullptr, 10));
    status_line_time_ = arrived;
    answered_ = true;
    return;
  }
  if (matches("wait-key", out_line)) {
    std::string key = misc::random_string(kSessionKeyLength);
    {
      std::lock_guard<std::mutex> lock(answer_mutex_);
      session_key_ = key;
    }
    write_stdin(key);
    is_ready_ = true;
    return;
  }
  std::lock_guard<std::mutex> lock(answer_mutex_);
  if (collecting_ && collect_answer_line(out_line))
    return;
  if (g_str_has_prefix(out_line.c_str(), "E: "))
    stray_errors_.append(out_line + "\n");
}

bool Daemon::collect_answer_line(const std::string& line) {
  if (matches("output", line)) {
    reading_stdout_ = true;
    reading_stderr_ = false;
  } else if (matches("error", line)) {
    reading_stdout_ = false;
    reading_stderr_ = true;
  } else if (reading_stdout_) {
    std_out_.append(line + "\n");
  } else if (reading_stderr_) {
    std_err_.append(line + "\n");
  } else {
    return false;
  }
  return true;
}

void Daemon::parse_stderr_line(const std::string& err_line) {
  file_system::fd_write_all(STDOUT_FILENO, err_line + "\n");
}

void Daemon::finish_task() {
  log_msg("Daemon exited");
  mark_ended();
}

std::string Daemon::end_report() const {
  if (!start_error_.empty())
    return glib::take_string(
               g_strdup_printf(_("The daemon could not be started: %s"), start_error_.c_str())) +
           "\n";
  std::string report = get_error_msg() + stray_errors_.text();
  if (report.empty()) {
    report =
        glib::take_string(g_strdup_printf(_("The daemon ended (exit code %d)."), get_exit_code())) + "\n";
  }
  return report;
}

} // namespace ombrix
