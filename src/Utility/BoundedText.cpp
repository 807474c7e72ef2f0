#include "Utility/BoundedText.h"

#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"

namespace ombrix {

BoundedText::BoundedText(size_t limit) : limit_(limit) {}

void BoundedText::append(const std::string& text) {
  const std::string_view all(text);
  for (size_t start = 0; start < all.size() && !cut_;) {
    const size_t line_feed = all.find('\n', start);
    const size_t next = line_feed == std::string_view::npos ? all.size() : line_feed + 1;
    append_line(all.substr(start, next - start));
    start = next;
  }
}

void BoundedText::append_line(std::string_view line) {
  if (text_.size() + line.size() <= limit_) {
    text_ += line;
    return;
  }
  cut_ = true;
  text_ +=
      glib::take_string(g_strdup_printf(_("[Cut here: more than %zu bytes were written.]"), limit_)) + "\n";
}

void BoundedText::clear() {
  text_.clear();
  cut_ = false;
}

} // namespace ombrix
