/*
 * Counts seconds on detached threads and acts when a count runs out before stop. Arming stores the
 * settings under the mutex and then raises the atomic flag, so a new thread finds both in place;
 * clearing the flag, by stop or by the first thread to finish, ends the other counts.
 */
#include "Utility/TimeoutCounter.h"

#include "Utility/FdWrite.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace ombrix {

namespace {

constexpr gulong kStepMicros = 1000000;

} // namespace

std::shared_ptr<TimeoutCounter> TimeoutCounter::create() {
  return std::shared_ptr<TimeoutCounter>(new TimeoutCounter());
}

void TimeoutCounter::kill_process_on_timeout(const std::string& process_to_kill, int seconds, bool exit_app) {
  arm(process_to_kill, seconds, exit_app);
}

void TimeoutCounter::exit_on_timeout(int seconds) {
  arm("", seconds, true);
}

void TimeoutCounter::stop() {
  active_ = false;
}

void TimeoutCounter::arm(const std::string& process_to_kill, int seconds, bool exit_app) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    process_to_kill_ = process_to_kill;
    seconds_to_wait_ = seconds;
    exit_app_ = exit_app;
  }
  active_ = true;
  try {
    // The captured pointer keeps the object alive until the detached thread ends.
    std::thread([self = shared_from_this()] { self->start_counter_thread(); }).detach();
  } catch (const std::system_error& error) {
    logging::log_error(error.what());
  }
}

void TimeoutCounter::start_counter_thread() {
  // The limit is read again at each step, so a later arming also changes running counts.
  for (int count = 0; active_ && count < seconds_to_wait(); ++count)
    g_usleep(kStepMicros);
  // exchange lets one thread fire: the others, and one stopped in time, find false.
  if (!active_.exchange(false))
    return;

  // Unbuffered, so that the lines are out before the process may end.
  file_system::fd_write_all(STDOUT_FILENO, "\n");
  const std::string name = process_to_kill();
  if (!name.empty()) {
    // "--": a name that starts with "-" is still a name.
    process_helper::exec_sync("killall -- " + file_system::shell_quote(name));
    file_system::fd_write_all(STDERR_FILENO, "\n[timeout] Killed process: " + name + "\n");
  }
  if (exit_app()) {
    file_system::fd_write_all(STDERR_FILENO, "\n[timeout] Exit application\n");
    // _Exit runs no static destructors or exit handlers, which could pull shared state from under
    // other threads.
    std::_Exit(0);
  }
}

std::string TimeoutCounter::process_to_kill() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_to_kill_;
}

int TimeoutCounter::seconds_to_wait() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seconds_to_wait_;
}

bool TimeoutCounter::exit_app() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_app_;
}

} // namespace ombrix
