/*
 * Swaps the shared process_helper::temp_dir; restore_ saves the earlier value before the
 * constructor body of ScopedTempDir overwrites it.
 */
#include "support/ScopedTempDir.h"

#include "Utility/ProcessHelper.h"

namespace quorvin::test {

namespace ph = ombrix::process_helper;

TempDirRestore::TempDirRestore() : saved_(ph::temp_dir) {}

TempDirRestore::~TempDirRestore() {
  ph::temp_dir = saved_;
}

ScopedTempDir::ScopedTempDir(const std::string& prefix) : dir_(prefix) {
  ph::temp_dir = dir_.path();
}

} // namespace quorvin::test
