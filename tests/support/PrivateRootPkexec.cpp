#include "support/PrivateRootPkexec.h"

#include "Utility/FileSystem.h"

#include <glib.h>

namespace quorvin::test {

using ombrix::file_system::shell_quote;

namespace {

// Run by bash in the new mount namespace with the listing's path and then
// pkexec's command line: covers /root, runs pkexec, lists what is left.
constexpr const char* kInNamespace =
    "listing=$1; shift\n"
    "command -p mount -t tmpfs -o mode=0700 quorvin-private-root /root || exit 127\n"
    "\"$@\"\n"
    "code=$?\n"
    "cd /root && command -p find . -mindepth 1 -printf '%y %P\\n' | LC_ALL=C command -p sort "
    ">\"$listing.part\"\n"
    "command -p mv \"$listing.part\" \"$listing\"\n"
    "exit $code\n";

std::string program_path(const std::string& name) {
  gchar* found = g_find_program_in_path(name.c_str());
  std::string path = found != nullptr ? found : "";
  g_free(found);
  return path;
}

// Empty when pkexec can be run with a private /root, else why not.
std::string missing_private_root() {
  for (const std::string& reason : {missing_root(), missing_command("pkexec"), missing_command("unshare")})
    if (!reason.empty())
      return reason;
  if (run({program_path("unshare"), "--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs",
           "quorvin-private-root", "/root"}) != 0)
    return "no mount namespace with a /root of its own";
  return "";
}

} // namespace

PrivateRootPkexec::PrivateRootPkexec(CommandDoubles& doubles)
    : listings_(std::make_unique<ScratchDir>("quorvin-root-homes")), missing_(missing_private_root()) {
  if (!missing_.empty())
    return;
  CommandDoubles::Reply reply;
  reply.record_input = false; // pkexec hands its standard input on
  reply.body = "exec " + shell_quote(program_path("unshare")) +
               " --mount --propagation private -- \"$BASH\" -c " + shell_quote(kInNamespace) +
               " private-root-pkexec " + shell_quote(listings_->path()) + "/\"$n\" " +
               shell_quote(program_path("pkexec")) + " \"$@\"";
  doubles.add("pkexec", reply);
}

PrivateRootPkexec::~PrivateRootPkexec() = default;

std::vector<std::string> PrivateRootPkexec::homes_left() const {
  std::vector<std::string> homes;
  for (int n = 1;; ++n) {
    std::optional<std::string> listing = read_file(listings_->path() + "/" + std::to_string(n));
    if (!listing)
      return homes;
    homes.push_back(*listing);
  }
}

} // namespace quorvin::test
