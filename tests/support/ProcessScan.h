// Looking through what every running process and a directory tree show, for
// tests that prove a secret went nowhere: the command lines and
// environments under /proc, and the files below a directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvin::test {

// Every file below `dir` (links not followed), for `visit` to look into.
void walk_files(const std::string& dir, const std::function<void(const std::string&)>& visit);

// The command lines and environments of every process now running that
// hold `text`, as "pid: what".
std::vector<std::string> processes_showing(const std::string& text);

} // namespace quorvin::test
