// A pidof double that answers for a given set of process names only, so that
// tests of the desktop probe neither see nor start machine-wide processes.
#pragma once

#include "support/CommandDoubles.h"

#include <string>
#include <vector>

namespace quorvin::test {

// Adds (does not activate) a pidof that prints a process id and exits 0 for
// each name in `running`, and prints nothing and exits 1 for any other name.
void add_pidof_double(CommandDoubles& doubles, const std::vector<std::string>& running);

// The names the recorded pidof calls asked for, in order.
std::vector<std::string> pidof_names(const CommandDoubles& doubles);

} // namespace quorvin::test
