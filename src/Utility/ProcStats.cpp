#include "Utility/ProcStats.h"

#include "Utility/FileSystem.h"

#include <glib.h>

#include <cmath>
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

// A counter in decimal notation; a piece that holds no number reads as 0.
// The C parser also takes "nan", "inf" and hexadecimal text, which are no
// tick counts: one of them would turn every share computed from it into NaN.
double counter(const Pieces& pieces, size_t index) {
  if (index >= pieces.size())
    return 0;
  const char* start = pieces.strv[index];
  const char* digits = (*start == '+' || *start == '-') ? start + 1 : start;
  const bool hexadecimal = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if ((!g_ascii_isdigit(*digits) && *digits != '.') || hexadecimal)
    return 0;
  char* end = nullptr;
  const double value = g_ascii_strtod(start, &end);
  return end == start || !std::isfinite(value) ? 0 : value;
}

} // namespace

bool ProcStats::read_counters(const std::string& line) {
  const Pieces pieces(line, " ");
  if (!pieces.first_is("cpu"))
    return false;
  // The kernel writes two blanks after "cpu".
  const size_t first = (pieces.size() > 1 && *pieces.strv[1] == '\0') ? 2 : 1;
  user = counter(pieces, first);
  nice = counter(pieces, first + 1);
  system = counter(pieces, first + 2);
  idle = counter(pieces, first + 3);
  iowait = counter(pieces, first + 4);
  return true;
}

void ProcStats::compare_with(const ProcStats& previous) {
  user_delta = user - previous.user;
  nice_delta = nice - previous.nice;
  system_delta = system - previous.system;
  idle_delta = idle - previous.idle;
  iowait_delta = iowait - previous.iowait;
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
