// The tray's side of the line protocol with the privileged helper daemon.
//
// The client runs the daemon as an asynchronous script task: a launcher
// script that holds only `pkexec '<daemon>'` (or, without admin mode, the
// daemon itself). When the daemon prompts with "WAITING_FOR_KEY:" the client
// answers with a session key of 32 letters and digits, made afresh from the
// kernel's random source at each prompt and never logged. Every command then
// goes out as one line "<key>|<command>", and the answer that comes back
// ("STATUS=<n>", then optional "STD_OUT:" and "STD_ERR:" blocks) becomes a
// status number and two texts. A command that would make a line longer than
// the daemon accepts is never sent; an answer is collected for a bounded
// time into texts of a bounded size.
//
// No wait ever hangs on a daemon that is gone: the client knows when both of
// its streams have closed (or the start failed), and then every wait ends and
// std_err holds what pkexec or the daemon said on its way out. An ended
// client is never restarted; whoever owns it makes a new one.
//
// The answer state machine runs on the task's output reader thread; the
// waits run on the thread that owns GLib's default main context (the GTK
// main thread), whose pending events the command wait dispatches.
#pragma once

#include "Utility/AsyncTask.h"
#include "Utility/BoundedText.h"
#include "Utility/DaemonProtocol.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

class Daemon : public AsyncTask {
public:
  // `daemon_process_name` is the program the launcher runs (the tray gives
  // the installed daemon's absolute path). Starts nothing.
  static std::shared_ptr<Daemon> create(const std::string& daemon_process_name, bool admin_mode);

  // Writes the launcher and starts it; returns at once.
  void start_daemon();

  // Sleeps 100 ms at a time (no events are processed) until the key has been
  // sent or the client has ended; true when it is ready, else std_err tells
  // why it ended.
  bool wait_until_ready();

  // Sends one command and waits for its answer's status, running pending
  // events of the default main context every 200 ms; then collects the rest
  // of the answer (its blocks) until a short quiet time, the daemon's end or
  // kAnswerTimeLimit after the STATUS line, whichever comes first; lines
  // that come later belong to no answer. "exit" is sent without waiting and
  // gives -1. A client that has ended (before or during the wait) gives -1
  // at once, with std_err telling why. A command longer than
  // kMaxCommandLength, or one sent from inside another one's wait, is not
  // sent and gives -1.
  int send_command(const std::string& line);

  bool get_is_ready() const { return is_ready_; }
  bool has_ended() const { return ended_; }
  // True while send_command waits for an answer.
  bool is_waiting() const { return waiting_; }
  int get_status_code() const { return status_code_; }
  std::string get_std_out() const;
  std::string get_std_err() const;

  const std::string daemon_process_name;
  const bool admin_mode;

  static constexpr size_t kSessionKeyLength = 32;
  // The longest command text that reaches the daemon as one line once it is
  // framed as "<key>|<command>".
  static constexpr size_t kMaxCommandLength = daemon_protocol::kMaxLineLength - kSessionKeyLength - 1;

  // How long a silence after its STATUS line ends an answer: the daemon
  // writes a whole answer at once.
  static constexpr std::chrono::milliseconds kAnswerQuietTime{150};
  // How long after its STATUS line an answer is collected at most, however
  // busy the daemon keeps writing.
  static constexpr std::chrono::milliseconds kAnswerTimeLimit{1000};
  // How much of each text of an answer (and of what the client tells when
  // it ends) is kept: whole lines from the start, then a note that it was
  // cut.
  static constexpr size_t kMaxAnswerText = kMaxChildText;

protected:
  Daemon(const std::string& daemon_process_name, bool admin_mode);

  void parse_stdout_line(const std::string& out_line) override;
  void parse_stderr_line(const std::string& err_line) override;
  void finish_task() override;

private:
  // The launcher's one command.
  std::string launcher_command() const;
  // Writes the launcher and begins the task; false, with the reason in
  // `error`, when either fails.
  bool start_launcher(std::string& error);
  // Ends the client that could not start the daemon, keeping why.
  void start_failed(const std::string& reason);
  void mark_ended();
  // What the client tells when it ends before an answer.
  std::string end_report() const;
  void wait_for_answer();
  void wait_for_rest_of_answer();
  // Lines from now on belong to no answer.
  void end_collection();
  // True when nothing has arrived from the daemon for `quiet`.
  bool daemon_quiet_for(std::chrono::milliseconds quiet) const;
  // Under answer_mutex_, while an answer is collected: takes a block
  // heading or a line of the block opened last; false for a line outside
  // any block.
  bool collect_answer_line(const std::string& line);

  std::atomic<bool> is_ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> answered_{false};
  std::atomic<int> status_code_{-1};
  std::atomic<std::chrono::steady_clock::rep> last_line_time_{0};
  std::atomic<std::chrono::steady_clock::rep> status_line_time_{0};

  // Guards the key, the texts, the collection flags and the start error.
  mutable std::mutex answer_mutex_;
  std::string session_key_;
  BoundedText std_out_;
  BoundedText std_err_;
  bool collecting_ = false;
  bool reading_stdout_ = false;
  bool reading_stderr_ = false;
  // Error lines of the daemon that belong to no answer (its start-up
  // refusals); only told when the client ends.
  BoundedText stray_errors_;
  // Why the launcher could not be written or started; "" when it was.
  std::string start_error_;
};

} // namespace ombrix
