/*
 * Polls a condition by the steady clock, and captures standard output around a single call.
 */
#include "support/Observe.h"

#include "support/CapturedStdout.h"

#include <glib.h>

#include <chrono>

namespace quorvin::test {

bool eventually(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    g_usleep(10000);
  }
  // A last check after the deadline, so even a zero timeout tests it once.
  return condition();
}

std::string stdout_of(const std::function<void()>& action) {
  CapturedStdout capture;
  action();
  return capture.text();
}

} // namespace quorvin::test
