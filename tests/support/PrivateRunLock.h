// The machine's lock directory made private to one test executable.
//
// The daemon keeps its single-instance lock below /var/run/lock, one path for
// the whole machine: two suites run at once (two checkouts), or a daemon of
// the user's own, would end each other's daemons and delete each other's
// locks. As root the executable that registers this environment runs in a
// mount namespace of its own, a slave copy of the machine's (what parallel
// tests unmount elsewhere is let go of here too), with an empty tmpfs over
// /run/lock. Without root nothing changes: the tests that start the daemon
// need root and skip. Where the namespace cannot be had, a line on standard
// error says so and the tests share the machine's directory.
//
//   const auto* const kLocks = testing::AddGlobalTestEnvironment(new PrivateRunLock);
#pragma once

#include <gtest/gtest.h>

namespace quorvin::test {

class PrivateRunLock : public testing::Environment {
public:
  void SetUp() override;
};

} // namespace quorvin::test
