// The real pkexec, started with a home for root that is the test's own.
//
// pkexec starts what it runs in the target user's home, for root /root. This
// double of the same name (added to the test's CommandDoubles) runs the real
// pkexec in a mount namespace of its own where /root is an empty tmpfs, so
// that what a program run as root writes into its home never reaches the
// machine's /root. After each call it records what that private home then
// held, which is how a test sees that nothing was written there.
#pragma once

#include "support/CommandDoubles.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {

class PrivateRootPkexec {
public:
  // Installs the double as "pkexec" into `doubles`; the test activates them.
  explicit PrivateRootPkexec(CommandDoubles& doubles);
  ~PrivateRootPkexec();
  PrivateRootPkexec(const PrivateRootPkexec&) = delete;
  PrivateRootPkexec& operator=(const PrivateRootPkexec&) = delete;

  // Empty when the double can run pkexec (root, the real pkexec, a mount
  // namespace with a /root of its own), else the reason to skip.
  const std::string& missing() const { return missing_; }

  // For each call so far, in order: the entries the private home held after
  // it, a line "<type> <path below the home>" each (types as find's %y), in
  // byte order; the empty text when nothing was left there.
  std::vector<std::string> homes_left() const;

private:
  std::unique_ptr<ScratchDir> listings_;
  std::string missing_;
};

} // namespace quorvin::test
