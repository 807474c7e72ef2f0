// A test executable's own mount namespace, for tests whose mounts must meet
// no other test's and the other way round.
//
// As root the executable that registers this environment runs in a mount
// namespace of its own, a slave copy of the machine's: what parallel tests
// unmount elsewhere is let go of here too, and what this executable mounts
// stays here. The machine's mounts are copied into every namespace made
// meanwhile (each tray under test has one); a copy that is being torn down
// still holds a file system for a moment, so a device that a test unmounts
// and mounts again read-only would now and then be "already mounted".
//
// Each directory named is covered with an empty tmpfs of the namespace's
// own: the daemon keeps its single-instance lock below /var/run/lock, one
// path for the whole machine, where two suites run at once (two checkouts)
// would end each other's daemons and delete each other's locks.
//
// Without root nothing changes (the tests that mount need root and skip).
// Where the namespace cannot be had, a line on standard error says so and the
// tests share the machine's.
//
//   const auto* const kOwn = testing::AddGlobalTestEnvironment(new OwnMountNamespace({"/run/lock"}));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvin::test {

// Moves this thread, and what it starts from now on, into a new mount
// namespace that is a slave copy of the one it was in; false, with errno set,
// when that cannot be had (without root, say).
bool enter_slave_mount_namespace();

class OwnMountNamespace : public testing::Environment {
public:
  explicit OwnMountNamespace(std::vector<std::string> private_dirs = {});
  void SetUp() override;

private:
  std::vector<std::string> private_dirs_;
};

} // namespace quorvin::test
