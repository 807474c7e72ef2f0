// The error lines that enumerations of the machine's /dev log about
// /dev/mapper. On a machine where nothing has used device-mapper yet the
// directory is missing, and every enumeration logs that it cannot be listed;
// it appears (holding "control") once cryptsetup or dmsetup has run, maybe a
// parallel test's in the middle of a test. A test that enumerates the real
// /dev runs each enumeration through `enumerate` and compares its error log
// with what the states seen around them imply.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvin::test {

class MapperErrorLines {
public:
  // The line an enumeration logs while /dev/mapper is missing.
  static const std::string& missing_line();

  // Runs an action that enumerates the real /dev once, noting whether
  // /dev/mapper was there before and after it.
  void enumerate(const std::function<void()>& action);

  // Whether `log` is exactly what the enumerations imply: the missing line
  // once for each that found no /dev/mapper before and after it, nothing for
  // each that found it both times, and the line at most once for each during
  // which it appeared or went.
  testing::AssertionResult match(const std::string& log) const;

private:
  int missing_ = 0;
  int changed_ = 0;
};

} // namespace quorvin::test
