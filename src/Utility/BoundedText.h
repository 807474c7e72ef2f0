// Text that a child program writes, kept in memory up to a bound: whole
// lines from the start while they fit, then one note line saying where it
// was cut. The first lines, which usually say what went wrong, always
// survive; a program that writes without end costs no more memory than the
// bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

// How much of what a child writes the library keeps in one text.
inline constexpr size_t kMaxChildText = 1024 * 1024;

class BoundedText {
public:
  // At most `limit` bytes of lines are kept; a text that was cut ends with
  // the line "[Cut here: more than <limit> bytes were written.]", so that a
  // cut text copied into another one of the same bound ends alike there.
  explicit BoundedText(size_t limit);

  // Adds the lines of `text` in order, each with its line feed (a piece
  // after the last line feed counts as a line). The first line that does not
  // fit is dropped for the note, and so is everything after it.
  void append(const std::string& text);
  // Empties the text; it takes lines again.
  void clear();
  const std::string& text() const { return text_; }

private:
  void append_line(std::string_view line);

  size_t limit_;
  std::string text_;
  bool cut_ = false;
};

} // namespace ombrix
