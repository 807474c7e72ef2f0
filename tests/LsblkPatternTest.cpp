// The direct lsblk line matcher against the regular-expression engine it
// stands in for: random lines, mutated lsblk lines and hostile shapes must
// get the engine's answer and the engine's groups, and hostile lines of a
// megabyte must still be answered (the engine's backtracking takes minutes).
#include "Utility/Device/LsblkPattern.h"
#include "support/DeviceFixtures.h"
#include "support/TestBed.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

using namespace quorvin::test;

namespace {

// The line with its control and non-ASCII bytes escaped, up to a NUL byte.
std::string printable(const std::string& line) {
  gchar* escaped = g_strescape(line.c_str(), nullptr);
  std::string text = escaped;
  g_free(escaped);
  return text;
}

// One column set, matched both ways.
class BothMatchers {
public:
  BothMatchers(const std::vector<std::string>& columns, const std::vector<std::string>& numeric)
      : columns_(columns), pattern_(columns, numeric) {
    regex_ = g_regex_new(pattern_.regex_text().c_str(), static_cast<GRegexCompileFlags>(0),
                         static_cast<GRegexMatchFlags>(0), nullptr);
  }
  ~BothMatchers() { g_regex_unref(regex_); }
  BothMatchers(const BothMatchers&) = delete;
  BothMatchers& operator=(const BothMatchers&) = delete;

  // Asserts that the direct matcher answers what the engine answers.
  void expect_agreement(const std::string& line) {
    SCOPED_TRACE("line: " + printable(line));
    GMatchInfo* info = nullptr;
    GError* error = nullptr;
    const bool engine =
        g_regex_match_full(regex_, line.c_str(), -1, 0, static_cast<GRegexMatchFlags>(0), &info, &error);
    const bool invalid_text = error != nullptr && g_str_has_prefix(error->message, "Error while matching") &&
                              std::string(error->message).find("UTF-8") != std::string::npos;
    ASSERT_TRUE(error == nullptr || invalid_text) << error->message;
    if (error != nullptr)
      g_error_free(error);
    std::vector<std::string_view> groups;
    ASSERT_EQ(pattern_.match(line, groups), engine);
    if (engine) {
      ASSERT_EQ(groups.size(), columns_.size());
      for (size_t k = 0; k < columns_.size(); ++k) {
        gchar* want = g_match_info_fetch(info, static_cast<gint>(k + 1));
        EXPECT_EQ(groups[k], want) << columns_[k];
        g_free(want);
      }
    }
    g_match_info_free(info);
    ++compared_;
    matched_ += engine ? 1 : 0;
  }

  ombrix::LsblkPattern& pattern() { return pattern_; }
  int compared() const { return compared_; }
  int matched() const { return matched_; }

private:
  std::vector<std::string> columns_;
  ombrix::LsblkPattern pattern_;
  GRegex* regex_ = nullptr;
  int compared_ = 0;
  int matched_ = 0;
};

// Pieces random lines are made of: the pattern's own literals and column
// names, digits, blanks and quotes, line breaks of every convention,
// non-ASCII text, bytes that are no UTF-8 and a NUL byte.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> pieces = {"NAME=\"",
                                                  "\" KNAME=\"",
                                                  "\" LABEL=\"",
                                                  "\" RO=\"",
                                                  "\" RM=\"",
                                                  "\" HOTPLUG=\"",
                                                  "\" REV=\"",
                                                  "\" SIZE=\"",
                                                  "\"",
                                                  " ",
                                                  "=",
                                                  "\"=\"",
                                                  "\" ",
                                                  "0",
                                                  "1",
                                                  "42",
                                                  "x",
                                                  "sda1",
                                                  "KNAME",
                                                  "RO",
                                                  "\t",
                                                  "\n",
                                                  "\r",
                                                  "\v",
                                                  "\f",
                                                  "\xc2\x85",
                                                  "\xe2\x80\xa8",
                                                  "\xe2\x80\xa9",
                                                  "\xc3\xa9",
                                                  "\xe2\x82\xac",
                                                  "\x80",
                                                  "\xc3",
                                                  "\xed\xa0\x80",
                                                  std::string("\0", 1),
                                                  "\\x22",
                                                  "$(id)",
                                                  "'"};
  return pieces;
}

// A line of the newer column set with every value given.
std::string newer_line(const std::vector<std::string>& values) {
  std::string line;
  for (size_t k = 0; k < ombrix::kLsblkNewerColumns.size(); ++k)
    line += (k == 0 ? "" : " ") + ombrix::kLsblkNewerColumns[k] + "=\"" + values[k] + "\"";
  return line;
}

TEST(LsblkPatternTest, RandomLinesMatchLikeTheRegularExpression) {
  BothMatchers newer(ombrix::kLsblkNewerColumns, {"RO", "HOTPLUG"});
  BothMatchers old(ombrix::kLsblkOldColumns, {"RO", "RM"});
  BothMatchers small({"NAME", "KNAME", "LABEL", "RO", "RM", "REV"}, {"RO", "RM"});
  std::mt19937 random(20261226);
  const std::vector<std::string>& pieces = fragments();
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k)
      line += pieces[random() % pieces.size()];
    for (BothMatchers* matchers : {&newer, &old, &small})
      ASSERT_NO_FATAL_FAILURE(matchers->expect_agreement(line));
  }
  // Random text seldom matches; these lines are built to.
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    for (const char* column : {"NAME", "KNAME", "LABEL", "RO", "RM", "REV"}) {
      line += std::string(line.empty() ? "" : " ") + column + "=\"";
      // Mostly digits where the pattern wants them, so that many lines match.
      const bool digits = (column == std::string("RO") || column == std::string("RM")) && random() % 5 != 0;
      const int count = static_cast<int>(random() % 4) + (digits ? 1 : 0);
      for (int k = 0; k < count; ++k)
        line += digits ? std::to_string(random() % 20) : pieces[random() % pieces.size()];
      line += "\"";
    }
    ASSERT_NO_FATAL_FAILURE(small.expect_agreement(line));
  }
  EXPECT_GT(small.matched(), 300);
}

TEST(LsblkPatternTest, MutatedLsblkLinesMatchLikeTheRegularExpression) {
  BothMatchers newer(ombrix::kLsblkNewerColumns, {"RO", "HOTPLUG"});
  std::vector<std::string> lines;
  const std::string fixture = device_fixture("lsblk-newer.txt");
  for (size_t begin = 0, end = 0; begin < fixture.size(); begin = end + 1) {
    end = std::min(fixture.find('\n', begin), fixture.size());
    if (end > begin)
      lines.push_back(fixture.substr(begin, end - begin));
  }
  ASSERT_FALSE(lines.empty());
  std::mt19937 random(4711);
  const std::vector<std::string>& pieces = fragments();
  for (int i = 0; i < 20000; ++i) {
    std::string line = lines[random() % lines.size()];
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations && !line.empty(); ++m) {
      const size_t at = random() % line.size();
      switch (random() % 4) {
      case 0:
        line.erase(at, 1 + random() % 3);
        break;
      case 1:
        line.insert(at, pieces[random() % pieces.size()]);
        break;
      case 2:
        line.insert(at, line.substr(at, random() % 40));
        break;
      default:
        line[at] = pieces[random() % pieces.size()][0];
      }
    }
    ASSERT_NO_FATAL_FAILURE(newer.expect_agreement(line));
  }
  EXPECT_GT(newer.matched(), 2000);
}

// The two shapes that made the engine's backtracking quadratic: a column
// name that is also the end of the next one, repeated, with and without a
// real line after them.
std::string hostile_line(int shape, size_t size) {
  const std::string unit = shape == 0 ? "x\" KNAME=\"" : "x\" KNAME=\"y\" LABEL=\"";
  std::string line = "NAME=\"";
  while (line.size() < size)
    line += unit;
  return line;
}

TEST(LsblkPatternTest, HostileShapesMatchLikeTheRegularExpression) {
  BothMatchers newer(ombrix::kLsblkNewerColumns, {"RO", "HOTPLUG"});
  std::vector<std::string> values(ombrix::kLsblkNewerColumns.size(), "v");
  values[9] = "0";
  values[10] = "1";
  const std::string real = newer_line(values);
  for (int shape = 0; shape < 2; ++shape) {
    const std::string hostile = hostile_line(shape, 1000);
    for (const std::string& line :
         {hostile, hostile + "\" " + real, real + " " + hostile, hostile + "\n" + real})
      ASSERT_NO_FATAL_FAILURE(newer.expect_agreement(line));
  }
}

TEST(LsblkPatternTest, HostileLinesOfAMegabyteAreAnswered) {
  ombrix::LsblkPattern pattern(ombrix::kLsblkNewerColumns, {"RO", "HOTPLUG"});
  std::vector<std::string> values(ombrix::kLsblkNewerColumns.size(), "v");
  values[9] = "0";
  values[10] = "1";
  const std::string real = newer_line(values);
  for (int shape = 0; shape < 2; ++shape) {
    SCOPED_TRACE(shape);
    const std::string hostile = hostile_line(shape, 1 << 20);
    std::vector<std::string_view> groups;
    EXPECT_FALSE(pattern.match(hostile, groups));
    // After a line break the real line is matched on its own.
    const std::string both = hostile + "\n" + real;
    ASSERT_TRUE(pattern.match(both, groups));
    EXPECT_EQ(groups.front(), "v");
    EXPECT_EQ(groups.back(), "v");
  }
}

} // namespace
