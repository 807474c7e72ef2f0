// What both ends of the line protocol between the tray and the privileged
// daemon must agree on, in one place so that the two can never drift apart.
#pragma once

#include <cstddef>

namespace ombrix::daemon_protocol {

// The longest line either end accepts, line feed not counted. The daemon
// refuses a longer line as it refuses a wrong key, and ends.
inline constexpr size_t kMaxLineLength = 64 * 1024;

} // namespace ombrix::daemon_protocol
