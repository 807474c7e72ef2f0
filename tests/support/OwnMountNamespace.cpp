/*
 * Moves the test process into its own mount namespace before the tests run, then covers each given
 * directory there, stopping at the first step that fails.
 */
#include "support/OwnMountNamespace.h"

#include "support/TestBed.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvin::test {

OwnMountNamespace::OwnMountNamespace(std::vector<std::string> private_dirs)
    : private_dirs_(std::move(private_dirs)) {}

bool enter_slave_mount_namespace() {
  // Unsharing comes first: otherwise the slave flag would land on the mounts of the namespace
  // being left.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

void OwnMountNamespace::SetUp() {
  if (!missing_root().empty())
    return;
  std::string step = "enter a slave copy of the mount namespace";
  bool done = enter_slave_mount_namespace();
  for (auto dir = private_dirs_.begin(); done && dir != private_dirs_.end(); ++dir) {
    // Set before the attempt, so that after a failure it names what failed.
    step = "mount a tmpfs over " + *dir;
    done = ::mount("tmpfs", dir->c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
  }
  if (!done)
    std::fprintf(stderr, "No mount namespace of its own (could not %s: %s): the machine's is shared\n",
                 step.c_str(), std::strerror(errno));
}

} // namespace quorvin::test
