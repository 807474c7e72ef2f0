#include "Utility/Device/LsblkPattern.h"

#include <glib.h>

#include <algorithm>

namespace ombrix {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the line break at `pos` of valid UTF-8 text, 0 for none: the
// characters that "." does not match with the engine's newline convention
// (any Unicode line break).
size_t line_break_at(std::string_view text, size_t pos) {
  switch (text[pos]) {
  case '\n':
  case '\v':
  case '\f':
  case '\r':
    return 1;
  case '\xc2': // U+0085
    return text.compare(pos, 2, "\xc2\x85") == 0 ? 2 : 0;
  case '\xe2': // U+2028, U+2029
    return text.compare(pos, 3, "\xe2\x80\xa8") == 0 || text.compare(pos, 3, "\xe2\x80\xa9") == 0 ? 3 : 0;
  default:
    return 0;
  }
}

} // namespace

LsblkPattern::LsblkPattern(const std::vector<std::string>& columns, const std::vector<std::string>& numeric) {
  for (size_t k = 0; k < columns.size(); ++k) {
    const bool digits = std::find(numeric.begin(), numeric.end(), columns[k]) != numeric.end();
    literals_.push_back((k == 0 ? "" : "\" ") + columns[k] + "=\"");
    numeric_.push_back(digits);
    longest_column_ = std::max(longest_column_, columns[k].size());
    if (k > 0)
      regex_text_ += " ";
    regex_text_ += columns[k] + "=\"" + (digits ? "([0-9]+)" : "(.*)") + "\"";
  }
  literals_.push_back("\"");
  // The names inside the closing literals, which no longer move.
  for (size_t k = 1; k < columns.size(); ++k)
    column_index_.emplace(std::string_view(literals_[k]).substr(2, columns[k].size()), k);
  closings_.resize(columns.size());
  free_end_.resize(columns.size());
}

// The engine reads the line as a C string, rejects it unless it is valid
// UTF-8, and no group crosses a line break: the match lies in the first
// segment between line breaks that holds one.
bool LsblkPattern::match(std::string_view line, std::vector<std::string_view>& groups) {
  line = line.substr(0, line.find('\0'));
  if (!g_utf8_validate_len(line.data(), line.size(), nullptr))
    return false;
  size_t begin = 0;
  for (size_t pos = 0; pos < line.size(); ++pos) {
    const size_t width = line_break_at(line, pos);
    if (width == 0)
      continue;
    if (match_segment(line.substr(begin, pos - begin), groups))
      return true;
    pos += width - 1;
    begin = pos + 1;
  }
  return match_segment(line.substr(begin), groups);
}

// Every closing literal but the last is a quote, a blank, a column name and
// '="'; the last is a lone quote. One pass over the quotes of the segment
// finds them all, looking at most one column name's length past each.
void LsblkPattern::find_closings() {
  for (std::vector<size_t>& ends : closings_)
    ends.clear();
  const size_t last = closings_.size() - 1;
  for (size_t quote = line_.find('"'); quote != kNone; quote = line_.find('"', quote + 1)) {
    closings_[last].push_back(quote);
    if (quote + 2 >= line_.size() || line_[quote + 1] != ' ')
      continue;
    const std::string_view name = line_.substr(quote + 2, longest_column_ + 1);
    const size_t equals = name.find('=');
    if (equals == kNone || quote + 2 + equals + 1 >= line_.size() || line_[quote + 2 + equals + 1] != '"')
      continue;
    auto column = column_index_.find(name.substr(0, equals));
    if (column != column_index_.end())
      closings_[column->second - 1].push_back(quote);
  }
}

size_t LsblkPattern::digits_end(size_t pos) const {
  while (pos < line_.size() && is_digit(line_[pos]))
    ++pos;
  return pos;
}

// Whether the groups after `index` match once group `index` ends at `end`,
// where its closing literal stands.
bool LsblkPattern::rest_follows(size_t index, size_t end) const {
  return index + 1 == numeric_.size() || matches_from(index + 1, end + literals_[index + 1].size());
}

// Whether group `index` and all after it match from `pos`. A "([0-9]+)"
// group can only end where its run of digits ends, since every closing
// literal begins with a quote; a "(.*)" group matches exactly when the end it
// takes lies at or after `pos`.
bool LsblkPattern::matches_from(size_t index, size_t pos) const {
  if (!numeric_[index])
    return free_end_[index] != kNone && free_end_[index] >= pos;
  const size_t end = digits_end(pos);
  const std::string& closing = literals_[index + 1];
  return end > pos && line_.compare(end, closing.size(), closing) == 0 && rest_follows(index, end);
}

// Greedy: a "(.*)" group takes the last of its closing literals that the
// rest of the pattern can follow, whatever position it starts from. The
// groups are settled from the last to the first, so each question about a
// later group is answered at once.
void LsblkPattern::find_free_ends() {
  for (size_t index = numeric_.size(); index-- > 0;) {
    free_end_[index] = kNone;
    if (numeric_[index])
      continue;
    const std::vector<size_t>& ends = closings_[index];
    auto found =
        std::find_if(ends.rbegin(), ends.rend(), [&](size_t end) { return rest_follows(index, end); });
    if (found != ends.rend())
      free_end_[index] = *found;
  }
}

bool LsblkPattern::match_segment(std::string_view segment, std::vector<std::string_view>& groups) {
  line_ = segment;
  find_closings();
  find_free_ends();
  const std::string& opening = literals_[0];
  for (size_t start = line_.find(opening); start != kNone; start = line_.find(opening, start + 1)) {
    size_t pos = start + opening.size();
    if (!matches_from(0, pos))
      continue;
    groups.clear();
    for (size_t index = 0; index < numeric_.size(); ++index) {
      const size_t end = numeric_[index] ? digits_end(pos) : free_end_[index];
      groups.push_back(line_.substr(pos, end - pos));
      pos = end + literals_[index + 1].size();
    }
    return true;
  }
  return false;
}

} // namespace ombrix
