/*
 * Checks an error log against the state of /dev/mapper seen around each enumeration. enumerate()
 * counts the runs that surely log the missing line and those that may, and match() accepts any
 * number of lines between the two bounds. With missing_ 2 and changed_ 1, two or three lines pass.
 */
#include "support/MapperErrorLines.h"

#include <sys/stat.h>

namespace quorvin::test {

namespace {

bool mapper_exists() {
  struct stat info {};
  return ::stat("/dev/mapper", &info) == 0 && S_ISDIR(info.st_mode);
}

// How many times `line` makes up `log`, or -1 when the log holds anything else.
int repeats_of(const std::string& line, const std::string& log) {
  // `line` must not be empty, or the loop would not advance. An empty log counts as 0.
  int count = 0;
  size_t at = 0;
  while (at < log.size() && log.compare(at, line.size(), line) == 0) {
    at += line.size();
    ++count;
  }
  return at == log.size() ? count : -1;
}

} // namespace

const std::string& MapperErrorLines::missing_line() {
  static const std::string line = "Error opening directory '/dev/mapper': No such file or directory\n";
  return line;
}

void MapperErrorLines::enumerate(const std::function<void()>& action) {
  const bool before = mapper_exists();
  action();
  const bool after = mapper_exists();
  if (before != after)
    ++changed_;
  else if (!before)
    ++missing_;
}

testing::AssertionResult MapperErrorLines::match(const std::string& log) const {
  // A log with foreign text gives -1, which is below any missing_ and so fails.
  const int count = repeats_of(missing_line(), log);
  if (count >= missing_ && count <= missing_ + changed_)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected the missing /dev/mapper line " << missing_ << " to "
                                     << missing_ + changed_ << " times and nothing else, logged:\n"
                                     << log;
}

} // namespace quorvin::test
