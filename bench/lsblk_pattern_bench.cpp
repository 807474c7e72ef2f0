// How the lsblk line matcher's time grows with the line's length on the two
// hostile shapes that make a backtracking search quadratic ("NAME=" followed
// by many "x" KNAME=" fragments, and by many "x" KNAME="y" LABEL=""
// fragments), at 100 KB and 400 KB, beside an ordinary lsblk line. A linear
// matcher takes about four times as long for the longer line.
//
// Prints figures; asserts nothing.
#include "Utility/Device/LsblkPattern.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hostile_line(const std::string& unit, size_t size) {
  std::string line = "NAME=\"";
  while (line.size() < size)
    line += unit;
  return line;
}

// The median time of one match over `runs` runs, in milliseconds.
double match_ms(ombrix::LsblkPattern& pattern, const std::string& line, int runs, bool& matched) {
  std::vector<double> times;
  std::vector<std::string_view> groups;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    matched = pattern.match(line, groups);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main() {
  ombrix::LsblkPattern pattern(ombrix::kLsblkNewerColumns, {"RO", "HOTPLUG"});
  std::printf("lsblk line matcher: median of 9 runs per line\n");
  std::printf("%-34s %10s %10s %12s %8s\n", "shape", "bytes", "ms", "ns/byte", "match");
  struct Shape {
    const char* name;
    const char* unit;
  };
  for (const Shape& shape : {Shape{"NAME=\" + x\" KNAME=\"...", "x\" KNAME=\""},
                             Shape{"NAME=\" + x\" KNAME=\"y\" LABEL=\"...", "x\" KNAME=\"y\" LABEL=\""}}) {
    for (size_t size : {size_t{100} * 1024, size_t{400} * 1024}) {
      const std::string line = hostile_line(shape.unit, size);
      bool matched = false;
      const double ms = match_ms(pattern, line, 9, matched);
      std::printf("%-34s %10zu %10.3f %12.2f %8s\n", shape.name, line.size(), ms, ms * 1e6 / line.size(),
                  matched ? "yes" : "no");
    }
  }
  const std::string ordinary =
      "NAME=\"sda1\" KNAME=\"sda1\" LABEL=\"Data\" UUID=\"1111-aaaa\" TYPE=\"part\" FSTYPE=\"ext4\" "
      "SIZE=\"1000000000\" MOUNTPOINT=\"/boot\" MODEL=\"\" RO=\"0\" HOTPLUG=\"0\" PKNAME=\"sda\" VENDOR=\"\" "
      "SERIAL=\"\" REV=\"\"";
  bool matched = false;
  const int lines = 100000;
  std::vector<std::string_view> groups;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i)
    matched = pattern.match(ordinary, groups);
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("ordinary lsblk line of %zu bytes: %.3f us per line (%s)\n", ordinary.size(), us / lines,
              matched ? "matched" : "no match");
  return 0;
}
