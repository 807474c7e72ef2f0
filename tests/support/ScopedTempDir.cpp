#include "support/ScopedTempDir.h"

#include "Utility/ProcessHelper.h"
#include "support/Observe.h"
#include "support/ProcessScan.h"

namespace quorvin::test {

namespace ph = ombrix::process_helper;

TempDirRestore::TempDirRestore() : saved_(ph::temp_dir) {}

TempDirRestore::~TempDirRestore() {
  ph::temp_dir = saved_;
}

ScopedTempDir::ScopedTempDir(const std::string& prefix) : dir_(prefix) {
  ph::temp_dir = dir_.path();
}

ScopedTempDir::~ScopedTempDir() {
  // A script started in the background may still be writing its status
  // files there; the directory goes once it has ended.
  eventually([this] { return processes_working_in(dir_.path()).empty(); });
}

} // namespace quorvin::test
