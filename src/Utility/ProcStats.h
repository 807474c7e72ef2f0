// One sample of the machine's processor load, read from the aggregate "cpu"
// line of /proc/stat: the tick counters of the line, their differences to the
// sample taken before it, and the busy share of the ticks in between.
//
// The latest sample is kept class-wide (stat_prev), so every new sample
// compares itself with the one before: the first sample of a process answers
// a load of 0, every later one the load since its predecessor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ombrix {

class ProcStats {
public:
  // A sample of one /proc/stat line. Only the aggregate "cpu" line (not
  // "cpu0" and the like) fills the fields and becomes the latest sample.
  static std::shared_ptr<ProcStats> create(const std::string& line);

  // The load since the previous call, in percent; 0 on the first call and
  // when the file holds no "cpu" line or cannot be read.
  static double get_cpu_usage(const std::string& stat_path = "/proc/stat");

  // The latest "cpu" sample, or none before the first.
  static std::shared_ptr<const ProcStats> stat_prev();

  double user = 0;
  double nice = 0;
  double system = 0;
  double idle = 0;
  double iowait = 0;

  double user_delta = 0;
  double nice_delta = 0;
  double system_delta = 0;
  double idle_delta = 0;
  double iowait_delta = 0;

  // Busy ticks (user, nice, system) over busy and idle ticks since the
  // previous sample; 0 when no tick passed in between. Always within 0..100:
  // a counter that went backwards counts as no tick.
  double usage_percent = 0;

private:
  ProcStats() = default;
  bool read_counters(const std::string& line);
  void compare_with(const ProcStats& previous);

  // The five counters as read, exact; the double fields are their copies.
  std::array<uint64_t, 5> ticks_{};
};

} // namespace ombrix
