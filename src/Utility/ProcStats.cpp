#include "Utility/ProcStats.h"

#include "Utility/FileSystem.h"

#include <glib.h>

#include <cstring>
#include <mutex>

namespace ombrix {

namespace {

// Samples may be taken from any thread; the lock keeps the swap of the
// latest sample and the comparison with it in one piece.
std::mutex prev_lock;
std::shared_ptr<const ProcStats> latest;

// The pieces of `text` between every single `separator`, as GLib splits.
struct Pieces {
  Pieces(const std::string& text, const char* separator) : strv(g_strsplit(text.c_str(), separator, -1)) {}
  ~Pieces() { g_strfreev(strv); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  size_t size() const { return g_strv_length(strv); }
  bool first_is(const char* text) const { return strv[0] != nullptr && std::strcmp(strv[0], text) == 0; }
  gchar** strv;
};

// A tick counter: decimal digits that fit an unsigned 64-bit integer. Any
// other piece (a sign, a fraction, "nan", "inf", hexadecimal, a count too
// large) reads as 0, so no share computed from it can become NaN.
uint64_t counter(const Pieces& pieces, size_t index) {
  if (index >= pieces.size())
    return 0;
  const char* text = pieces.strv[index];
  if (!g_ascii_isdigit(*text))
    return 0;
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT64, &value, nullptr))
    return 0;
  return value;
}

// A counter that went backwards (a wrapped or reset counter) counts no ticks.
uint64_t ticks_since(uint64_t now, uint64_t before) {
  return now >= before ? now - before : 0;
}

} // namespace

bool ProcStats::read_counters(const std::string& line) {
  const Pieces pieces(line, " ");
  if (!pieces.first_is("cpu"))
    return false;
  // The kernel writes two blanks after "cpu".
  const size_t first = (pieces.size() > 1 && *pieces.strv[1] == '\0') ? 2 : 1;
  for (size_t k = 0; k < ticks_.size(); ++k)
    ticks_[k] = counter(pieces, first + k);
  user = static_cast<double>(ticks_[0]);
  nice = static_cast<double>(ticks_[1]);
  system = static_cast<double>(ticks_[2]);
  idle = static_cast<double>(ticks_[3]);
  iowait = static_cast<double>(ticks_[4]);
  return true;
}

void ProcStats::compare_with(const ProcStats& previous) {
  std::array<double, 5> delta{};
  for (size_t k = 0; k < ticks_.size(); ++k)
    delta[k] = static_cast<double>(ticks_since(ticks_[k], previous.ticks_[k]));
  user_delta = delta[0];
  nice_delta = delta[1];
  system_delta = delta[2];
  idle_delta = delta[3];
  iowait_delta = delta[4];
  // Every delta is finite and not negative, so the share stays within 0..100.
  const double busy = user_delta + nice_delta + system_delta;
  const double total = busy + idle_delta;
  usage_percent = total == 0 ? 0 : busy * 100 / total;
}

std::shared_ptr<ProcStats> ProcStats::create(const std::string& line) {
  std::shared_ptr<ProcStats> sample(new ProcStats());
  if (!sample->read_counters(line))
    return sample;
  std::lock_guard<std::mutex> hold(prev_lock);
  if (latest)
    sample->compare_with(*latest);
  latest = sample;
  return sample;
}

std::shared_ptr<const ProcStats> ProcStats::stat_prev() {
  std::lock_guard<std::mutex> hold(prev_lock);
  return latest;
}

double ProcStats::get_cpu_usage(const std::string& stat_path) {
  const std::optional<std::string> text = file_system::file_read(stat_path);
  if (!text)
    return 0;
  const Pieces lines(*text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Pieces(lines.strv[i], " ").first_is("cpu"))
      return create(lines.strv[i])->usage_percent;
  }
  return 0;
}

} // namespace ombrix
