// CPU load samples from /proc/stat lines, from stat files written here and
// from the running system's /proc/stat.
#include "Utility/ProcStats.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

using ombrix::ProcStats;
using namespace quorvin::test;

namespace {

// user, nice, system, idle and iowait, in that order.
using Counters = std::array<double, 5>;

// One array per sample lets a single comparison show all five values on failure. The order has to
// stay that of the Counters alias, as the expected values rely on it.
Counters counters(const ProcStats& s) {
  return {s.user, s.nice, s.system, s.idle, s.iowait};
}
Counters deltas(const ProcStats& s) {
  return {s.user_delta, s.nice_delta, s.system_delta, s.idle_delta, s.iowait_delta};
}

// The previous sample is shared by the whole process and outlasts each test, so "no sample yet"
// can only be seen in a new process.
TEST(ProcStatsTest, FirstSampleOfAProcessHasNoLoad) {
  // A fresh process: the statement runs in a new run of this executable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed EXPECT in the child would not reach the parent, so every condition is folded into the
  // exit code.
  EXPECT_EXIT(
      {
        const bool fresh = ProcStats::stat_prev() == nullptr;
        auto sample = ProcStats::create("cpu  100 0 100 800 0 0 0 0 0 0");
        const bool idle = sample->usage_percent == 0 && sample->user_delta == 0 && sample->idle_delta == 0;
        std::exit(fresh && idle && sample->user == 100 && ProcStats::stat_prev() == sample ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcStatsTest, SecondSampleMeasuresTheTicksInBetween) {
  // The first sample is there to fix the starting point; without it the deltas would be measured
  // from whatever an earlier test left behind.
  auto first = ProcStats::create("cpu  100 0 100 800 0 0 0 0 0 0");
  EXPECT_EQ(counters(*first), (Counters{100, 0, 100, 800, 0}));
  auto second = ProcStats::create("cpu  200 0 200 1400 0 0 0 0 0 0");
  EXPECT_EQ(deltas(*second), (Counters{100, 0, 100, 600, 0}));
  // Busy ticks are 100 + 0 + 100 = 200 and idle ticks 600, so the load is 200 of 800, or 25
  // percent.
  EXPECT_DOUBLE_EQ(second->usage_percent, 25);
  EXPECT_EQ(ProcStats::stat_prev(), second);
}

TEST(ProcStatsTest, IowaitIsStoredButTakesNoPart) {
  ProcStats::create("cpu  10 20 30 40 50");
  auto sample = ProcStats::create("cpu  20 30 40 70 950");
  EXPECT_EQ(deltas(*sample), (Counters{10, 10, 10, 30, 900}));
  // Busy is 10 + 10 + 10 = 30 and idle 30, which gives 50. With the 900 iowait ticks in the total
  // it would be about 3.
  EXPECT_DOUBLE_EQ(sample->usage_percent, 50);
}

TEST(ProcStatsTest, PerCpuLineLeavesEverythingAlone) {
  auto before = ProcStats::create("cpu  1 2 3 4 5");
  // A line that is not the total still gives an object, all zeros, but it must not become the
  // previous sample, or the next delta would be measured from zero.
  auto other = ProcStats::create("cpu0 5 6 7 8 9");
  EXPECT_EQ(counters(*other), (Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(deltas(*other), (Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(other->usage_percent, 0);
  EXPECT_EQ(ProcStats::stat_prev(), before);
  // The label has to be lower case and stand at the very start of the line.
  for (const char* line : {"", "intr 1 2 3", " cpu  1 2 3 4 5", "CPU  1 2 3 4 5"}) {
    ProcStats::create(line);
    EXPECT_EQ(ProcStats::stat_prev(), before) << line;
  }
}

TEST(ProcStatsTest, CountersAfterOneOrTwoBlanks) {
  struct Case {
    const char* line;
    Counters counters;
  };
  // A field that cannot be read counts as 0 and keeps its place, so later fields do not shift. The
  // largest count accepted is 18446744073709551615; one more gives 0. With three blanks, the
  // second empty piece takes the place of `user`, and the 9 falls off the end.
  const std::vector<Case> cases = {
      {"cpu 5 6 7 8 9", {5, 6, 7, 8, 9}},
      {"cpu  5 6 7 8 9 10 11", {5, 6, 7, 8, 9}},
      {"cpu  1", {1, 0, 0, 0, 0}},
      {"cpu", {0, 0, 0, 0, 0}},
      {"cpu  x 2 $(id) 4 -", {0, 2, 0, 4, 0}},
      // Whole decimal numbers of 64 bits only: no fraction, sign, exponent,
      // NaN, infinity or hexadecimal count.
      {"cpu  1.5 2 3 4 5", {0, 2, 3, 4, 5}},
      {"cpu  nan inf 0x10 -infinity 1e999", {0, 0, 0, 0, 0}},
      {"cpu  NAN +7 .5 0X1 12", {0, 0, 0, 0, 12}},
      {"cpu  1e308 -5 18446744073709551616 18446744073709551615 007", {0, 0, 0, 18446744073709551615.0, 7}},
      // Only one empty piece is skipped.
      {"cpu   5 6 7 8 9", {0, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(counters(*ProcStats::create(c.line)), c.counters);
  }
}

TEST(ProcStatsTest, NoTickInBetweenGivesNoLoad) {
  ProcStats::create("cpu  300 0 300 2000 0");
  auto same = ProcStats::create("cpu  300 0 300 2000 0");
  // Busy and idle deltas add up to 0 here, so the percentage must not be computed by dividing by
  // that sum.
  EXPECT_EQ(same->usage_percent, 0);
  EXPECT_EQ(deltas(*same), (Counters{0, 0, 0, 0, 0}));
  // Only iowait moved: still no busy or idle tick.
  auto io = ProcStats::create("cpu  300 0 300 2000 70");
  EXPECT_EQ(io->usage_percent, 0);
}

TEST(ProcStatsTest, UsageStaysWithinZeroAndHundred) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
    Counters deltas;
    double usage;
  };
  const char* max = "18446744073709551615";
  // The string has to live as long as `cases`, which keeps only the pointer from its c_str().
  const std::string all_max = std::string("cpu  ") + max + " " + max + " " + max + " " + max + " 0";
  // Each delta is held at 0 on its own when its counter falls. With idle going from 800 to 750 and
  // user rising by 150, busy is 150 of 150, so 100 percent. An unreadable counter is 0, so "x"
  // followed by 50 counts as 50 new ticks, against 50 idle: 50 percent. The largest counters give
  // three equal busy parts out of four, so 75.
  const std::vector<Case> cases = {
      {"counters that would overflow a sum",
       "cpu  1e308 1e308 1e308 1e308 0",
       "cpu  1e308 1e308 1e308 1e308 9",
       {0, 0, 0, 0, 9},
       0},
      {"the largest counters",
       "cpu  0 0 0 0 0",
       all_max.c_str(),
       {18446744073709551615.0, 18446744073709551615.0, 18446744073709551615.0, 18446744073709551615.0, 0},
       75},
      {"idle went backwards", "cpu  100 0 100 800 0", "cpu  250 0 100 750 0", {150, 0, 0, 0, 0}, 100},
      {"everything went backwards", "cpu  200 10 200 1400 9", "cpu  100 0 100 1300 0", {0, 0, 0, 0, 0}, 0},
      {"busy went backwards", "cpu  500 0 0 100 0", "cpu  400 0 0 200 0", {0, 0, 0, 100, 0}, 0},
      {"a counter no longer readable", "cpu  100 0 100 800 0", "cpu  nan 0 100 900 0", {0, 0, 0, 100, 0}, 0},
      {"a counter readable again", "cpu  x 0 100 800 0", "cpu  50 0 100 850 0", {50, 0, 0, 50, 0}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets the previous sample anew, so no case depends on the one before it.
    ProcStats::create(c.before);
    auto sample = ProcStats::create(c.after);
    EXPECT_EQ(deltas(*sample), c.deltas);
    EXPECT_DOUBLE_EQ(sample->usage_percent, c.usage);
  }
}

TEST(ProcStatsTest, LatestSampleOutlivesItsCaller) {
  // The returned sample is dropped at once; the class keeps its own hold on it.
  ProcStats::create("cpu  7 0 7 86 0");
  auto kept = ProcStats::stat_prev();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->user, 7);
  EXPECT_EQ(kept->idle, 86);
}

TEST(ProcStatsTest, CpuUsageOfStatFiles) {
  ScratchDir dir;
  write_file(dir / "first", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\nintr 12345\n");
  // The total stands last here, so the reader has to pass over other lines, "cpu0" among them, to
  // find it.
  write_file(dir / "second", "intr 1\ncpu0 1 1 1 1 1\ncpu  200 0 200 1400 0 0 0 0 0 0\n");
  write_file(dir / "no-cpu", "cpu0 1 2 3 4 5\nctxt 99\n");
  // The result goes unchecked because it depends on the sample an earlier test left; the call only
  // sets the starting point.
  ProcStats::get_cpu_usage(dir / "first");
  EXPECT_DOUBLE_EQ(ProcStats::get_cpu_usage(dir / "second"), 25);
  auto latest = ProcStats::stat_prev();
  // Without a usable total the answer is 0 and the previous sample stays, so the next good reading
  // still measures from "second".
  EXPECT_EQ(ProcStats::get_cpu_usage(dir / "no-cpu"), 0);
  EXPECT_EQ(ProcStats::get_cpu_usage(dir / "missing"), 0);
  EXPECT_EQ(ProcStats::stat_prev(), latest);
}

TEST(ProcStatsTest, CpuUsageOfTheRunningSystem) {
  ProcStats::get_cpu_usage();
  auto first = ProcStats::stat_prev();
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->user + first->system + first->idle, 0);
  // Some work, so that ticks pass.
  volatile double sink = 0;
  // The volatile sink keeps the compiler from removing the loop. Should no tick pass all the same,
  // the load is 0 and still within the range checked.
  for (int i = 0; i < 20000000; ++i)
    sink = sink + i;
  const double usage = ProcStats::get_cpu_usage();
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);
  // `first` still holds the old sample, so its address cannot be reused and different pointers do
  // mean a new sample.
  EXPECT_NE(ProcStats::stat_prev(), first);
}

} // namespace
