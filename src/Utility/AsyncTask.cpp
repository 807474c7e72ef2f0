#include "Utility/AsyncTask.h"

#include "Utility/ChildProcess.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessControl.h"
#include "Utility/ProcessHelper.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace ombrix {

using logging::log_debug;
using logging::log_error;

namespace {

const GEnumValue kAppStatusValues[] = {
    {static_cast<gint>(AppStatus::NOT_STARTED), "APP_STATUS_NOT_STARTED", "not-started"},
    {static_cast<gint>(AppStatus::RUNNING), "APP_STATUS_RUNNING", "running"},
    {static_cast<gint>(AppStatus::PAUSED), "APP_STATUS_PAUSED", "paused"},
    {static_cast<gint>(AppStatus::FINISHED), "APP_STATUS_FINISHED", "finished"},
    {static_cast<gint>(AppStatus::CANCELLED), "APP_STATUS_CANCELLED", "cancelled"},
    {static_cast<gint>(AppStatus::PASSWORD_REQUIRED), "APP_STATUS_PASSWORD_REQUIRED", "password-required"},
    {0, nullptr, nullptr},
};

const GEnumValue* find_status(AppStatus status) {
  for (const GEnumValue* value = kAppStatusValues; value->value_name != nullptr; ++value)
    if (value->value == static_cast<gint>(status))
      return value;
  return nullptr;
}

// Two tasks made within the same second would share the directory named
// after that second, and so their scripts and status files; the second one
// gets a numbered name beside it instead.
std::string make_unique_dir(const std::string& base) {
  if (auto parent = file_system::file_parent(base))
    g_mkdir_with_parents(parent->c_str(), 0700);
  std::string path = base;
  for (int attempt = 2; g_mkdir(path.c_str(), 0700) != 0 && errno == EEXIST && attempt < 1000; ++attempt)
    path = base + "_" + std::to_string(attempt);
  return path;
}

const char* reader_name(bool output) {
  return output ? "read_stdout()" : "read_stderr()";
}

void close_fd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

} // namespace

GType app_status_get_type() {
  static const GType type = g_enum_register_static("AppStatus", kAppStatusValues);
  return type;
}

std::string app_status_name(AppStatus status) {
  const GEnumValue* value = find_status(status);
  return value != nullptr ? value->value_name : "";
}

std::string app_status_nick(AppStatus status) {
  const GEnumValue* value = find_status(status);
  return value != nullptr ? value->value_nick : "";
}

AsyncTask::AsyncTask() : error_msg_(kMaxErrorText) {
  // Without the program's private directory the task would land in a
  // predictable place; make that directory first.
  if (process_helper::temp_dir.empty())
    process_helper::init_tmp("ombrix");
  working_dir = make_unique_dir(process_helper::temp_dir + "/" + misc::timestamp_for_path());
  script_file = file_system::path_combine(working_dir, "script.sh");
  log_file = file_system::path_combine(working_dir, "task.log");
}

AsyncTask::~AsyncTask() {
  close_fd(input_fd_);
  close_fd(log_fd_);
}

bool AsyncTask::begin() {
  is_terminated = false;
  {
    std::lock_guard<std::mutex> lock(error_msg_mutex_);
    error_msg_.clear();
    start_error_.clear();
  }
  // The readers keep the task alive while they run.
  std::shared_ptr<AsyncTask> self = weak_from_this().lock();
  if (!self)
    return start_failed("the task is not owned by a std::shared_ptr");

  timer_ = system::timer_start();
  is_running_ = true;
  status_ = AppStatus::RUNNING;

  // The log is made before the child starts, so that a failure here never
  // leaves a child behind without readers.
  std::string log_failure;
  if (!open_task_log(log_failure))
    return start_failed(log_failure);
  PipedChild child = start_piped_child({script_file}, working_dir);
  if (child.pid < 0) {
    close_fd(log_fd_);
    return start_failed(child.error);
  }
  child_pid_ = child.pid;
  set_priority();
  log_debug("AsyncTask: child_pid: " + std::to_string(child.pid));

  {
    std::lock_guard<std::mutex> write_lock(write_mutex_);
    input_fd_ = child.input_fd;
  }
  {
    // Both readers count as open before either starts, so that the first to
    // end never finishes the task while the other has yet to begin.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    stdout_is_open_ = true;
    stderr_is_open_ = true;
  }
  start_reader(Stream::kOutput, child.output_fd);
  start_reader(Stream::kError, child.error_fd);
  return true;
}

bool AsyncTask::start_failed(const std::string& reason) {
  log_error("AsyncTask.begin(): " + reason);
  {
    std::lock_guard<std::mutex> lock(error_msg_mutex_);
    start_error_ = reason;
  }
  is_running_ = false;
  return false;
}

bool AsyncTask::open_task_log(std::string& error) {
  if (log_file.empty())
    return true;
  const bool cleared = g_remove(log_file.c_str()) == 0 || errno == ENOENT;
  log_fd_ =
      cleared ? ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  if (log_fd_ < 0) {
    error = std::string(std::strerror(errno)) + ": " + log_file;
    return false;
  }
  return true;
}

void AsyncTask::start_reader(Stream stream, int fd) {
  try {
    std::thread([self = shared_from_this(), stream, fd] { self->read_stream(stream, fd); }).detach();
  } catch (const std::system_error& error) {
    log_error(std::string("AsyncTask.begin():create_thread:") + reader_name(stream == Stream::kOutput) + " " +
              error.what());
    // A child nobody reads from could block for ever on a full pipe: it is
    // ended, and its stream counts as ended.
    process_helper::process_terminate(child_pid_, true);
    ::close(fd);
    stream_ended(stream);
  }
}

void AsyncTask::read_stream(Stream stream, int fd) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // A stream that cannot be read any more has ended for us, too.
      log_error(std::string("AsyncTask.") + reader_name(stream == Stream::kOutput) + ": " +
                std::strerror(errno));
      break;
    }
    if (n == 0)
      break;
    // A line ends at LF, at CR or at CR LF; since empty lines are skipped,
    // the LF of a CR LF pair simply ends an empty line.
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r') {
        handle_line(stream, line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
  }
  handle_line(stream, line);
  ::close(fd);
  stream_ended(stream);
}

void AsyncTask::handle_line(Stream stream, const std::string& line) {
  if (is_terminated || line.empty())
    return;
  if (stream == Stream::kOutput) {
    parse_stdout_line(line);
    stdout_line_read_.emit(line);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(error_msg_mutex_);
    error_msg_.append(line + "\n");
  }
  parse_stderr_line(line);
  stderr_line_read_.emit(line);
}

void AsyncTask::stream_ended(Stream stream) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    (stream == Stream::kOutput ? stdout_is_open_ : stderr_is_open_) = false;
    last = !stdout_is_open_ && !stderr_is_open_;
  }
  if (last)
    finish();
}

void AsyncTask::finish() {
  {
    std::lock_guard<std::mutex> write_lock(write_mutex_);
    if (input_fd_ >= 0 && ::close(input_fd_) != 0)
      log_error(std::string("AsyncTask.finish(): dos_in.close() ") + std::strerror(errno));
    input_fd_ = -1;
  }
  reap_child();
  close_fd(log_fd_);
  read_exit_code();
  is_running_ = false;
  AppStatus current = status_;
  while (current != AppStatus::CANCELLED && current != AppStatus::PASSWORD_REQUIRED &&
         !status_.compare_exchange_weak(current, AppStatus::FINISHED)) {
  }
  if (timer_)
    g_timer_stop(timer_.get());
  finish_task();
  task_complete_.emit();
}

void AsyncTask::reap_child() {
  // Both outputs are closed, so the script has ended or is about to. It is
  // waited for without being reaped first: once reaped its id may be given
  // to another process, which pause, resume and stop must then leave alone.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child_pid_.load()), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(signal_mutex_);
  child_reaped_ = true;
  wait_child(child_pid_);
}

bool AsyncTask::child_may_be_signalled() const {
  return child_pid_ > 0 && !child_reaped_;
}

void AsyncTask::write_stdin(const std::string& line) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (input_fd_ < 0 || status_ != AppStatus::RUNNING) {
    log_error("AsyncTask.write_stdin(): NOT RUNNING");
    return;
  }
  // One write of the whole line under the lock: two lines never interleave.
  if (!write_to_child(input_fd_, line + "\n"))
    log_error(std::string("AsyncTask.write_stdin(): ") + std::strerror(errno));
}

int AsyncTask::read_exit_code() {
  exit_code_ = -1;
  const std::string status_file = file_system::file_parent(script_file).value_or("") + "/status";
  if (file_system::file_exists(status_file)) {
    if (auto text = file_system::file_read(status_file))
      exit_code_ = static_cast<int>(std::strtol(text->c_str(), nullptr, 10));
  }
  log_debug("exit_code: " + std::to_string(exit_code_));
  return exit_code_;
}

std::string AsyncTask::get_error_msg() const {
  std::lock_guard<std::mutex> lock(error_msg_mutex_);
  return error_msg_.text();
}

std::string AsyncTask::get_start_error() const {
  std::lock_guard<std::mutex> lock(error_msg_mutex_);
  return start_error_;
}

void AsyncTask::pause() {
  std::lock_guard<std::mutex> lock(signal_mutex_);
  if (child_may_be_signalled())
    for (int pid : process_helper::get_child_pids(child_pid_))
      process_helper::process_pause(pid);
  status_ = AppStatus::PAUSED;
}

void AsyncTask::resume() {
  std::lock_guard<std::mutex> lock(signal_mutex_);
  resume_children();
  status_ = AppStatus::RUNNING;
}

void AsyncTask::resume_children() {
  if (child_may_be_signalled())
    for (int pid : process_helper::get_child_pids(child_pid_))
      process_helper::process_resume(pid);
}

void AsyncTask::stop(AppStatus final_status) {
  std::lock_guard<std::mutex> lock(signal_mutex_);
  if (status_ == AppStatus::PAUSED)
    resume_children();
  status_ = final_status;
  if (child_may_be_signalled()) {
    process_helper::process_terminate(child_pid_, true);
    // What the script's children started in turn holds the outputs open as
    // well: the child leads a process group, which ends as a whole.
    ::kill(-child_pid_, SIGTERM);
  }
  log_debug("process_quit: " + std::to_string(child_pid_));
}

void AsyncTask::set_priority() {
  set_priority_value(background_mode ? 5 : 0);
}

void AsyncTask::set_priority_value(int priority) {
  process_helper::process_set_priority(static_cast<int>(::getpid()), priority);
  std::lock_guard<std::mutex> lock(signal_mutex_);
  if (status_ != AppStatus::RUNNING || !child_may_be_signalled())
    return;
  process_helper::process_set_priority(child_pid_, priority);
  for (int pid : process_helper::get_child_pids(child_pid_))
    process_helper::process_set_priority(pid, priority);
}

void AsyncTask::print_app_status() const {
  const std::string name = app_status_name(status_);
  if (!name.empty())
    log_debug("status=" + name.substr(std::strlen("APP_STATUS_")));
}

std::string AsyncTask::get_stat_time_elapsed() const {
  const uint64_t elapsed = timer_ ? system::timer_elapsed(timer_.get(), true) : 0;
  return misc::format_duration(static_cast<int64_t>(elapsed));
}

std::string AsyncTask::get_stat_time_remaining() const {
  const double done = progress;
  if (done <= 0)
    return "???";
  const double elapsed = timer_ ? static_cast<double>(system::timer_elapsed(timer_.get(), true)) : 0.0;
  const auto remaining = static_cast<int64_t>((elapsed / done) * (1.0 - done));
  return misc::format_duration(remaining < 0 ? 0 : remaining);
}

} // namespace ombrix
