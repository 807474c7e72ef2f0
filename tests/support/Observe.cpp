/*
 * Polls a condition until it holds or time runs out, and collects what an action prints.
 */
#include "support/Observe.h"

#include "support/CapturedStdout.h"

#include <glib.h>

namespace quorvin::test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    g_usleep(10000);
  }
  // A last look catches a condition that came true during the final sleep of 10 ms, and gives a
  // limit of 0 one check.
  return condition();
}

bool eventually(const std::function<bool()>& condition, int timeout_ms) {
  return eventually(condition, std::chrono::milliseconds(timeout_ms));
}

std::string stdout_of(const std::function<void()>& action) {
  CapturedStdout capture;
  action();
  return capture.text();
}

} // namespace quorvin::test
