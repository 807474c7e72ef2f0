/*
 * As root, runs three system calls in a chain, each tried only if the one before it succeeded, so
 * errno still belongs to the step the message names.
 */
#include "support/PrivateRunLock.h"

#include "support/TestBed.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvin::test {

void PrivateRunLock::SetUp() {
  if (!missing_root().empty())
    return;
  const char* step = "unshare the mount namespace";
  bool done = ::unshare(CLONE_NEWNS) == 0;
  if (done) {
    step = "make the mounts a slave copy";
    // Where the mounts are shared, the tmpfs mounted next would otherwise propagate back and cover
    // the machine's own /run/lock.
    done = ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
  }
  if (done) {
    step = "mount a tmpfs over /run/lock";
    done = ::mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
  }
  if (!done)
    std::fprintf(stderr, "No private /run/lock (could not %s: %s): the machine's is shared\n", step,
                 std::strerror(errno));
}

} // namespace quorvin::test
