// A PATH that holds only the named tools of the machine (linked into a
// private directory), for as long as the object lives: the way to show what
// a program does when the commands it looks for are not installed.
// CommandDoubles activated afterwards go in front of it.
#pragma once

#include "support/TestBed.h"

#include <string>
#include <vector>

namespace quorvin::test {

class BarePath {
public:
  explicit BarePath(const std::vector<std::string>& tools = {"which"});

private:
  ScratchDir dir_{"quorvin-bare-path"};
  ScopedEnv path_;
};

} // namespace quorvin::test
