// A generated bash script run as a child whose three standard streams are
// pipes held by the program, with every non-empty line it writes turned into
// a virtual call and a signal on one of two reader threads of the task.
//
// Life of a task:
//   construct        working_dir (a directory of its own below temp_dir),
//                    script_file and log_file are set; nothing runs
//   begin()          status RUNNING, the child is started through the
//                    library's child runner, one reader thread per output
//                    stream; false (and no readers) when the start failed
//   lines            parse_stdout_line / parse_stderr_line, then the
//                    matching signal, on the reader threads; lines end at LF,
//                    CR or CRLF and empty lines are skipped
//   write_stdin()    whole lines, serialised, from any thread, while RUNNING
//   finish()         once, on the reader that ends last: the child is reaped,
//                    its exit code read from the "status" file the script
//                    writes, status FINISHED (CANCELLED and PASSWORD_REQUIRED
//                    stay), then finish_task() and task_complete
//
// A read error ends a reader as the end of its stream does, so finishing
// always runs. Each reader holds a reference to the task while it runs, which
// is why a task must be owned by a std::shared_ptr when it is begun. A line
// written to the child is never logged: it may carry a key or a passphrase.
#pragma once

#include "Utility/BoundedText.h"
#include "Utility/Launchers.h"

#include <glib-object.h>
#include <sigc++/sigc++.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

enum class AppStatus {
  NOT_STARTED = 0,
  RUNNING = 1,
  PAUSED = 2,
  FINISHED = 3,
  CANCELLED = 4,
  PASSWORD_REQUIRED = 5,
};

// The registered enumeration "AppStatus", whose value names are
// "APP_STATUS_NOT_STARTED"... and nicks "not-started"...
GType app_status_get_type();
// The value name and the nick; "" for a value outside the enumeration.
std::string app_status_name(AppStatus status);
std::string app_status_nick(AppStatus status);

class AsyncTask : public std::enable_shared_from_this<AsyncTask> {
public:
  virtual ~AsyncTask();
  AsyncTask(const AsyncTask&) = delete;
  AsyncTask& operator=(const AsyncTask&) = delete;

  // Starts the child and the two readers.
  bool begin();
  // Writes the line and a line feed to the child's standard input.
  void write_stdin(const std::string& line);
  // Reads the exit code from the "status" file beside script_file; -1 when
  // there is none.
  int read_exit_code();

  // Stops / continues every direct child of the script (not the script).
  void pause();
  void resume();
  // Ends the script and its children; the task finishes with `final_status`.
  void stop(AppStatus final_status);

  // Nice value 5 in background mode, else 0.
  void set_priority();
  // The program's nice value and, while running, the script's and its
  // direct children's.
  void set_priority_value(int priority);
  // Logs "status=<NAME>" at debug level.
  void print_app_status() const;

  // Hours, minutes and seconds since begin(); reading stops the timer, so
  // later readings give the same value.
  std::string get_stat_time_elapsed() const;
  // "???" while progress is not above 0, else the estimate of what is left.
  std::string get_stat_time_remaining() const;

  AppStatus get_status() const { return status_; }
  bool get_is_running() const { return is_running_; }
  int get_child_pid() const { return child_pid_; }
  int get_exit_code() const { return exit_code_; }
  // The non-empty lines of the child's standard error so far, each with a
  // line feed: at most kMaxErrorText bytes of them from the start, then a
  // note where they were cut. (Every line still reaches parse_stderr_line.)
  std::string get_error_msg() const;
  // Why the last begin() failed; "" when it started the child.
  std::string get_start_error() const;

  sigc::signal<void(const std::string&)>& signal_stdout_line_read() { return stdout_line_read_; }
  sigc::signal<void(const std::string&)>& signal_stderr_line_read() { return stderr_line_read_; }
  sigc::signal<void()>& signal_task_complete() { return task_complete_; }

  // Set by construction; a subclass may point script_file at the script it
  // wrote before begin().
  std::string script_file;
  std::string working_dir;
  std::string log_file;
  bool background_mode = false;
  // While true, lines are read but neither handed on nor emitted.
  std::atomic<bool> is_terminated{false};
  // Fraction done, 0 to 1, for the remaining-time estimate.
  std::atomic<double> progress{0.0};

  static constexpr size_t kMaxErrorText = kMaxChildText;

protected:
  // Makes working_dir (a new directory below temp_dir named after the
  // current time) with script_file "script.sh" and log_file "task.log" in it.
  AsyncTask();

  // On the output reader thread, for each non-empty line.
  virtual void parse_stdout_line(const std::string& out_line) = 0;
  // On the error reader thread, for each non-empty line.
  virtual void parse_stderr_line(const std::string& err_line) = 0;
  // On the reader that ended last, once.
  virtual void finish_task() = 0;

private:
  enum class Stream { kOutput, kError };

  void read_stream(Stream stream, int fd);
  void handle_line(Stream stream, const std::string& line);
  void stream_ended(Stream stream);
  void start_reader(Stream stream, int fd);
  void finish();
  void reap_child();
  void resume_children();
  bool child_may_be_signalled() const;
  bool open_task_log(std::string& error);
  // Logs and keeps the reason; begin() then answers false.
  bool start_failed(const std::string& reason);

  std::atomic<AppStatus> status_{AppStatus::NOT_STARTED};
  std::atomic<bool> is_running_{false};
  std::atomic<int> child_pid_{0};
  std::atomic<int> exit_code_{0};

  // Guards error_msg_ and start_error_.
  mutable std::mutex error_msg_mutex_;
  BoundedText error_msg_;
  std::string start_error_;

  // Guards the descriptors and the open flags of the readers, so that the
  // reader that ends last is the one that finishes.
  std::mutex streams_mutex_;
  int input_fd_ = -1;
  bool stdout_is_open_ = false;
  bool stderr_is_open_ = false;
  std::mutex write_mutex_;

  // Guards the signals sent to the child against its reaping.
  std::mutex signal_mutex_;
  bool child_reaped_ = false;

  int log_fd_ = -1;
  system::Timer timer_;

  sigc::signal<void(const std::string&)> stdout_line_read_;
  sigc::signal<void(const std::string&)> stderr_line_read_;
  sigc::signal<void()> task_complete_;
};

} // namespace ombrix
