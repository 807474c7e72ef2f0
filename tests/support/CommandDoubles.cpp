#include "support/CommandDoubles.h"

#include "Utility/FileSystem.h"
#include "support/ProcessScan.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace quorvin::test {

using ombrix::file_system::shell_quote;

CommandDoubles::CommandDoubles()
    : bin_(std::make_unique<ScratchDir>("quorvin-doubles")),
      records_(std::make_unique<ScratchDir>("quorvin-calls")) {}

CommandDoubles::~CommandDoubles() = default;

void CommandDoubles::add(const std::string& name, const Reply& reply) {
  const std::string records = records_->path() + "/" + name;
  g_mkdir_with_parents(records.c_str(), 0755);
  write_file(records + "/out", reply.std_out);
  write_file(records + "/err", reply.std_err);

  std::string script = "#!/bin/bash\n";
  script += "records=" + shell_quote(records) + "\n";
  script += "n=$(( $(cat \"$records/count\" 2>/dev/null || echo 0) + 1 ))\n";
  script += "echo $n > \"$records/count\"\n";
  // Written whole under another name first: a reader never sees half of it.
  // Tools other than bash's own come from the standard path ("command -p"),
  // which a test's bare PATH may leave out.
  script += "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$records/$n.part\"\n";
  script += "command -p mv \"$records/$n.part\" \"$records/$n.argv\"\n";
  if (reply.record_input)
    script += "cat > \"$records/$n.stdin\"\n";
  if (!reply.hold_while.empty())
    script += "for (( i = 0; i < 1200; ++i )); do [[ -e " + shell_quote(reply.hold_while) +
              " ]] || break; command -p sleep 0.05; done\n";
  if (!reply.body.empty()) {
    script += reply.body + "\n";
  } else {
    script += "cat \"$records/out\"\ncat \"$records/err\" >&2\n";
    script += "exit " + std::to_string(reply.exit_code) + "\n";
  }
  const std::string path = bin_->path() + "/" + name;
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

void CommandDoubles::wrap(const std::string& name) {
  gchar* real = g_find_program_in_path(name.c_str());
  Reply reply;
  reply.record_input = false;
  // A full path found now keeps the script from finding itself once its own directory leads PATH.
  reply.body = "exec " + shell_quote(real != nullptr ? real : name) + " \"$@\"";
  g_free(real);
  add(name, reply);
}

void CommandDoubles::activate() {
  const char* old = g_getenv("PATH");
  path_ = std::make_unique<ScopedEnv>("PATH", bin_->path() + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
}

std::vector<RecordedCall> CommandDoubles::calls(const std::string& name) const {
  std::vector<RecordedCall> result;
  const std::string records = records_->path() + "/" + name;
  for (int n = 1;; ++n) {
    // The numbers have no gaps, so the first missing argv file marks the end.
    auto argv = read_file(records + "/" + std::to_string(n) + ".argv");
    if (!argv)
      break;
    RecordedCall call;
    size_t start = 0;
    while (start < argv->size()) {
      // A NUL ends each argument rather than separating two, so empty ones survive: "a", NUL, NUL,
      // "b", NUL gives "a", "" and "b".
      size_t end = argv->find('\0', start);
      if (end == std::string::npos)
        end = argv->size();
      call.argv.push_back(argv->substr(start, end - start));
      start = end + 1;
    }
    call.input = read_file(records + "/" + std::to_string(n) + ".stdin").value_or("");
    result.push_back(std::move(call));
  }
  return result;
}

namespace {

// The parent's process id from /proc/<pid>/stat (after the name in
// parentheses, the state, then the parent), or 0 when the process is gone.
int parent_of(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos ? 0 : std::atoi(stat.c_str() + std::min(stat.size(), name_end + 4));
}

} // namespace

std::vector<int> CommandDoubles::running(const std::string& name) const {
  // A double runs as "bash <path> ARGS...": its path is a whole word of the
  // command line. So does each fork of it until that execs the command it
  // runs (a sleep while held): a process whose parent is the double is none.
  const std::string word = bin_->path() + "/" + name + std::string(1, '\0');
  std::set<int> found;
  for (const std::string& line : processes_showing(word))
    if (line.ends_with(": cmdline"))
      found.insert(std::stoi(line));
  std::vector<int> pids;
  for (const int pid : found)
    if (found.count(parent_of(pid)) == 0)
      pids.push_back(pid);
  return pids;
}

} // namespace quorvin::test
