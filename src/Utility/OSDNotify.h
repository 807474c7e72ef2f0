// Short desktop notifications through the notify-send tool of the desktop's
// notification service, with a process-wide rate limit: a notification is
// dropped (silently, answering 0) unless more than 3 whole seconds have
// passed since the last one was sent.
//
// Everything is class-wide; the one piece of state is the time of the last
// sending, taken after notify-send has returned. It is read from a
// monotonic clock, so a change of the wall clock neither silences nor
// floods; tests may put a clock of their own in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ombrix {

class OSDNotify {
public:
  // Microseconds on a clock that only moves forward.
  using Clock = std::function<int64_t()>;

  // The raw wait status of notify-send (-1 when it cannot start), or 0 when
  // the notification was dropped. `dialog_type` other than "error", "info"
  // or "warning" counts as "info"; the icon is "gtk-dialog-" + the type.
  static int notify_send(const std::string& title, const std::string& message, int duration_ms,
                         const std::string& urgency, const std::string& dialog_type);

  // notify-send is found on the executable path.
  static bool is_supported();

  // Replaces the clock (none: the monotonic system clock).
  static void set_clock(Clock clock);

private:
  static int64_t now();
  static std::optional<int64_t> last_sent_;
  static Clock clock_;
};

} // namespace ombrix
