#include "support/BarePath.h"

#include <glib.h>
#include <unistd.h>

namespace quorvin::test {

namespace {

// Links the tools into `dir` and answers `dir`, for the PATH to be set to.
std::string link_tools(const ScratchDir& dir, const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    gchar* found = g_find_program_in_path(tool.c_str());
    if (found != nullptr && ::symlink(found, (dir / tool).c_str()) != 0)
      ADD_FAILURE() << "cannot link " << found;
    g_free(found);
  }
  return dir.path();
}

} // namespace

BarePath::BarePath(const std::vector<std::string>& tools) : path_("PATH", link_tools(dir_, tools)) {}

} // namespace quorvin::test
