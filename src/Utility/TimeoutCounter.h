// A watchdog for an external command that might hang waiting for input.
//
// Armed before the command runs and stopped after it returns; when the
// command takes longer than the given number of seconds, the watchdog kills
// every process of a given name (killall) and may end the whole program with
// status 0. It counts in one-second steps on a thread of its own, which
// holds a reference to the watchdog until it ends; a stop is noticed within
// a second. Each arming starts a further thread; all of them watch the same
// flag, so one stop disarms them all, and the latest arming decides what a
// firing thread kills.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

class TimeoutCounter : public std::enable_shared_from_this<TimeoutCounter> {
public:
  static std::shared_ptr<TimeoutCounter> create();

  void kill_process_on_timeout(const std::string& process_to_kill, int seconds, bool exit_app);
  void exit_on_timeout(int seconds);
  void stop();

  // The body of a counting thread.
  void start_counter_thread();

  bool is_active() const { return active_; }
  std::string process_to_kill() const;
  int seconds_to_wait() const;
  bool exit_app() const;

private:
  TimeoutCounter() = default;
  void arm(const std::string& process_to_kill, int seconds, bool exit_app);

  std::atomic<bool> active_{false};
  mutable std::mutex mutex_; // guards the three settings below
  std::string process_to_kill_;
  int seconds_to_wait_ = 30;
  bool exit_app_ = false;
};

} // namespace ombrix
