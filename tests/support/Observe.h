// Watching what a test cannot see at once: a condition that comes true in
// the background (a launched program, a signalled process), and the console
// lines that an action writes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorvin::test {

// Checks the condition until it holds or the wait runs out; its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);
bool eventually(const std::function<bool()>& condition, int timeout_ms = 5000);

// Everything the action wrote to standard output.
std::string stdout_of(const std::function<void()>& action);

} // namespace quorvin::test
