// The line pattern of `lsblk --pairs` output for one column set: every column
// written as NAME="(group)", the items separated by single blanks, matched
// unanchored with greedy groups, as a PCRE pattern would match it.
//
// The regular-expression engine backtracks: on a hostile line (many quotes
// and column names) its time grows with the square of the line's length or
// worse. The line is matched here directly instead, with the engine's
// answers (leftmost match, greedy groups, "." stopping at line breaks, only
// valid UTF-8 matching) in time and memory linear in the line's length: a
// group "(.*)" that can be followed by the rest of the pattern from some end
// takes the last such end whatever position it starts from, so each group's
// end is found once per line, from the last group back to the first.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ombrix {

// The columns lsblk is asked for, in output order: by a newer lsblk and by an
// old one.
inline const std::vector<std::string> kLsblkNewerColumns = {
    "NAME",  "KNAME", "LABEL",   "UUID",   "TYPE",   "FSTYPE", "SIZE", "MOUNTPOINT",
    "MODEL", "RO",    "HOTPLUG", "PKNAME", "VENDOR", "SERIAL", "REV"};
inline const std::vector<std::string> kLsblkOldColumns = {
    "NAME", "KNAME", "LABEL", "UUID", "TYPE", "FSTYPE", "SIZE", "MOUNTPOINT", "MODEL", "RO", "RM"};

class LsblkPattern {
public:
  // `columns` in output order; the columns named in `numeric` capture
  // "([0-9]+)", every other column "(.*)".
  LsblkPattern(const std::vector<std::string>& columns, const std::vector<std::string>& numeric);

  // The pattern's text, as the engine would compile it.
  const std::string& regex_text() const { return regex_text_; }

  // Fills `groups` with one capture per column, valid while `line` lives
  // and until the next call; false without a match.
  bool match(std::string_view line, std::vector<std::string_view>& groups);

private:
  bool match_segment(std::string_view segment, std::vector<std::string_view>& groups);
  void find_closings();
  void find_free_ends();
  bool matches_from(size_t index, size_t pos) const;
  bool rest_follows(size_t index, size_t end) const;
  size_t digits_end(size_t pos) const;

  std::vector<std::string> literals_; // literals_[0] before group 1, literals_[k] after group k
  std::unordered_map<std::string_view, size_t> column_index_; // name in literals_[k] -> k, for k > 0
  size_t longest_column_ = 0;
  std::vector<bool> numeric_; // per group
  std::string regex_text_;

  // State of one segment's match: the text between two line breaks, where
  // each group's closing literal occurs in it (ascending), and for each
  // "(.*)" group the end it takes whenever it matches (npos: it never does).
  std::string_view line_;
  std::vector<std::vector<size_t>> closings_;
  std::vector<size_t> free_end_;
};

} // namespace ombrix
