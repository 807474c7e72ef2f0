// A text that no other process on the machine holds: this process's id and a
// random part. A test that looks across the machine for a value it made (a
// secret in every process's command line, say) puts one in the value, so
// that what another test runs at the same moment cannot match by chance.
#pragma once

#include <string>

namespace quorvin::test {

// "#<pid>-<16 hex digits>", new at each call.
std::string unique_mark();

} // namespace quorvin::test
