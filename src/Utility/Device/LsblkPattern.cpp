#include "Utility/Device/LsblkPattern.h"

#include "Utility/Logging.h"

#include <algorithm>

namespace ombrix {

namespace {

// Bytes that "." matches in every newline convention and encoding mode.
bool is_plain(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

LsblkPattern::LsblkPattern(const std::vector<std::string>& columns, const std::vector<std::string>& numeric) {
  for (size_t k = 0; k < columns.size(); ++k) {
    const bool digits = std::find(numeric.begin(), numeric.end(), columns[k]) != numeric.end();
    literals_.push_back((k == 0 ? "" : "\" ") + columns[k] + "=\"");
    numeric_.push_back(digits);
    column_index_[columns[k]] = k;
    if (k > 0)
      regex_text_ += " ";
    regex_text_ += columns[k] + "=\"" + (digits ? "([0-9]+)" : "(.*)") + "\"";
  }
  literals_.push_back("\"");
  spans_.resize(columns.size());
  closings_.resize(columns.size());
}

LsblkPattern::~LsblkPattern() {
  if (regex_ != nullptr)
    g_regex_unref(regex_);
}

bool LsblkPattern::match(std::string_view line, std::vector<std::string_view>& groups) {
  if (is_plain(line))
    return match_direct(line, groups);
  return match_with_engine(line, groups);
}

bool LsblkPattern::failed_before(size_t index, size_t pos) const {
  const size_t slot = index * (line_.size() + 1) + pos;
  return slot < failures_.size() && failures_[slot] == generation_;
}

void LsblkPattern::remember_failure(size_t index, size_t pos) {
  const size_t slot = index * (line_.size() + 1) + pos;
  if (slot >= failures_.size())
    failures_.resize(spans_.size() * (line_.size() + 1), 0);
  failures_[slot] = generation_;
}

// Group `index` (0-based) starting at `pos`, then its closing literal and
// everything after it. Greedy: the longest candidate is tried first, as the
// engine's backtracking does.
bool LsblkPattern::match_group(size_t index, size_t pos) {
  if (failed_before(index, pos))
    return false;
  const std::string& closing = literals_[index + 1];
  const bool last = index + 1 == spans_.size();
  auto accept = [&](size_t end) {
    if (line_.compare(end, closing.size(), closing) != 0)
      return false;
    if (!last && !match_group(index + 1, end + closing.size()))
      return false;
    spans_[index] = {pos, end};
    return true;
  };
  if (numeric_[index]) {
    size_t run = pos;
    while (run < line_.size() && is_digit(line_[run]))
      ++run;
    for (size_t end = run; end > pos; --end)
      if (accept(end))
        return true;
  } else {
    const std::vector<size_t>& ends = closings_[index];
    for (auto end = ends.rbegin(); end != ends.rend() && *end >= pos; ++end)
      if (accept(*end))
        return true;
  }
  remember_failure(index, pos);
  return false;
}

// Every closing literal but the last is a quote, a blank, a column name and
// '="'; the last is a lone quote. One pass over the quotes of the line finds
// them all, instead of a backward search per group and candidate.
void LsblkPattern::find_closings() {
  for (std::vector<size_t>& ends : closings_)
    ends.clear();
  const size_t last = closings_.size() - 1;
  for (size_t quote = line_.find('"'); quote != std::string_view::npos; quote = line_.find('"', quote + 1)) {
    closings_[last].push_back(quote);
    if (quote + 2 >= line_.size() || line_[quote + 1] != ' ')
      continue;
    const size_t equals = line_.find('=', quote + 2);
    if (equals == std::string_view::npos || equals + 1 >= line_.size() || line_[equals + 1] != '"')
      continue;
    auto column = column_index_.find(std::string(line_.substr(quote + 2, equals - quote - 2)));
    if (column != column_index_.end() && column->second > 0)
      closings_[column->second - 1].push_back(quote);
  }
}

bool LsblkPattern::match_direct(std::string_view line, std::vector<std::string_view>& groups) {
  line_ = line;
  if (++generation_ == 0) {
    std::fill(failures_.begin(), failures_.end(), 0);
    generation_ = 1;
  }
  find_closings();
  const std::string& opening = literals_[0];
  for (size_t start = line.find(opening); start != std::string_view::npos;
       start = line.find(opening, start + 1)) {
    if (!match_group(0, start + opening.size()))
      continue;
    groups.clear();
    for (const auto& [from, to] : spans_)
      groups.emplace_back(line.substr(from, to - from));
    return true;
  }
  return false;
}

bool LsblkPattern::match_with_engine(std::string_view line, std::vector<std::string_view>& groups) {
  if (!regex_tried_) {
    regex_tried_ = true;
    GError* error = nullptr;
    regex_ = g_regex_new(regex_text_.c_str(), G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), &error);
    if (regex_ == nullptr) {
      logging::log_error(error->message);
      g_error_free(error);
    }
  }
  if (regex_ == nullptr)
    return false;
  GMatchInfo* info = nullptr;
  const std::string text(line);
  const bool matched = g_regex_match(regex_, text.c_str(), static_cast<GRegexMatchFlags>(0), &info);
  if (matched) {
    groups.clear();
    for (size_t k = 1; k <= spans_.size(); ++k) {
      gint from = -1, to = -1;
      g_match_info_fetch_pos(info, static_cast<gint>(k), &from, &to);
      groups.push_back(from < 0 ? std::string_view()
                                : line.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    }
  }
  g_match_info_free(info);
  return matched;
}

} // namespace ombrix
