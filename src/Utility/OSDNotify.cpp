#include "Utility/OSDNotify.h"

#include "Utility/FileSystem.h"
#include "Utility/ProcessHelper.h"

#include <glib.h>

namespace ombrix {

using file_system::shell_quote;

namespace {

// Whole seconds counted as passed before the first sending: always enough.
constexpr int64_t kNeverSent = 9999;
constexpr int64_t kMinimumSeconds = 3;

// notify-send reads C escapes in the body ("\\n" and the like); doubled
// backslashes make it show the message as given.
std::string without_escapes(const std::string& message) {
  std::string text;
  for (char c : message) {
    if (c == '\\')
      text += '\\';
    text += c;
  }
  return text;
}

std::string known_type(const std::string& dialog_type) {
  return (dialog_type == "error" || dialog_type == "info" || dialog_type == "warning") ? dialog_type : "info";
}

} // namespace

std::optional<int64_t> OSDNotify::last_sent_;
OSDNotify::Clock OSDNotify::clock_;

int64_t OSDNotify::now() {
  return clock_ ? clock_() : g_get_monotonic_time();
}

void OSDNotify::set_clock(Clock clock) {
  clock_ = std::move(clock);
}

int OSDNotify::notify_send(const std::string& title, const std::string& message, int duration_ms,
                           const std::string& urgency, const std::string& dialog_type) {
  const int64_t seconds = last_sent_ ? (now() - *last_sent_) / G_USEC_PER_SEC : kNeverSent;
  if (seconds <= kMinimumSeconds)
    return 0;

  // "--": a title that starts with "-" is still the title.
  const std::string command = "notify-send -t " + std::to_string(duration_ms) + " -u " +
                              shell_quote(urgency) + " -i " +
                              shell_quote("gtk-dialog-" + known_type(dialog_type)) + " -- " +
                              shell_quote(title) + " " + shell_quote(without_escapes(message));
  const int status = process_helper::exec_sync(command).status;
  last_sent_ = now();
  return status;
}

bool OSDNotify::is_supported() {
  return !process_helper::get_cmd_path("notify-send").empty();
}

} // namespace ombrix
