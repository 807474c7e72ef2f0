// The line pattern of `lsblk --pairs` output for one column set: every column
// written as NAME="(group)", the items separated by single blanks, matched
// unanchored with greedy groups, as a PCRE pattern would match it.
//
// Matching such a pattern with the regular-expression engine costs several
// microseconds per line, which dominates an enumeration of thousands of
// devices. Lines of printable ASCII (what lsblk prints: it writes other bytes
// as \xNN) are matched by a direct search with the same leftmost, greedy
// backtracking order; any other line goes to the engine, so the answers are
// those of the pattern in every case.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ombrix {

class LsblkPattern {
public:
  // `columns` in output order; the columns named in `numeric` capture
  // "([0-9]+)", every other column "(.*)".
  LsblkPattern(const std::vector<std::string>& columns, const std::vector<std::string>& numeric);
  ~LsblkPattern();
  LsblkPattern(const LsblkPattern&) = delete;
  LsblkPattern& operator=(const LsblkPattern&) = delete;

  // The pattern's text, as the engine compiles it.
  const std::string& regex_text() const { return regex_text_; }

  // Fills `groups` with one capture per column, valid while `line` lives
  // and until the next call; false without a match. A pattern the engine
  // refuses is logged once and matches nothing.
  bool match(std::string_view line, std::vector<std::string_view>& groups);

private:
  bool match_direct(std::string_view line, std::vector<std::string_view>& groups);
  void find_closings();
  bool match_group(size_t index, size_t pos);
  bool match_with_engine(std::string_view line, std::vector<std::string_view>& groups);
  bool failed_before(size_t index, size_t pos) const;
  void remember_failure(size_t index, size_t pos);

  std::vector<std::string> literals_; // literals_[0] before group 1, literals_[k] after group k
  std::unordered_map<std::string, size_t> column_index_;
  std::vector<bool> numeric_; // per group
  std::string regex_text_;
  GRegex* regex_ = nullptr;
  bool regex_tried_ = false;

  // State of one direct match: the line, where each group's closing literal
  // occurs in it (ascending), each group's span and the (group, position)
  // pairs already known to fail, stamped per line.
  std::string_view line_;
  std::vector<std::vector<size_t>> closings_;
  std::vector<std::pair<size_t, size_t>> spans_;
  std::vector<uint32_t> failures_;
  uint32_t generation_ = 0;
};

} // namespace ombrix
