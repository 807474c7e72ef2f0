/*
 * Reads /proc afresh on each call and keeps no state, so an answer is a snapshot that may be
 * outdated by the time it is used. The searches across the machine share one walk over the numeric
 * entries of /proc, and the search of one tree goes through process_tree, which links processes by
 * parent_of. A process that ends midway only leaves a file that cannot be read, which comes out as
 * 0, an empty text or no entry.
 */
#include "support/ProcessScan.h"

#include "Utility/Device/MountsFile.h"
#include "Utility/ProcessControl.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace quorvin::test {

// Every file below `dir` (links not followed), for `visit` to look into.
void walk_files(const std::string& dir, const std::function<void(const std::string&)>& visit) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return;
  while (dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = dir + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
      continue;
    // The type comes from lstat, so a link to a directory is handed to `visit` like a file and a
    // loop of links cannot recurse forever.
    if (S_ISDIR(info.st_mode))
      walk_files(path, visit);
    else
      visit(path);
  }
  ::closedir(handle);
}

namespace {

// Calls `visit` with the id of every process now running, as text.
void for_each_process(const std::function<void(const std::string&)>& visit) {
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") == std::string::npos)
      visit(pid);
  }
  if (proc != nullptr)
    ::closedir(proc);
}

// Adds "pid: cmdline" and "pid: environ" to `found` for those of the
// process that hold `text`.
void add_where_shown(const std::string& pid, const std::string& text, std::vector<std::string>& found) {
  for (const char* what : {"cmdline", "environ"}) {
    auto contents = read_file("/proc/" + pid + "/" + what);
    // The entries of both files are separated by NUL bytes, so an ordinary text is found within
    // one argument or variable, not across two.
    if (contents && contents->find(text) != std::string::npos)
      found.push_back(pid + ": " + what);
  }
}

} // namespace

int parent_of(int pid) {
  // /proc/<pid>/stat reads "pid (name) S ppid ...".
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat)
    return 0;
  // The name may itself hold spaces and parentheses, so the last ')' ends it: in "42 (a) b) S 7"
  // that is index 8, and the parent's id starts four further, at 12.
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 4 < stat->size() ? std::atoi(stat->c_str() + close + 4) : 0;
}

std::vector<std::string> processes_showing(const std::string& text) {
  std::vector<std::string> found;
  for_each_process([&](const std::string& pid) { add_where_shown(pid, text, found); });
  return found;
}

std::vector<std::string> tree_processes_showing(int root, const std::string& text) {
  std::vector<std::string> found;
  for (int pid : process_tree(root))
    add_where_shown(std::to_string(pid), text, found);
  return found;
}

std::vector<int> process_tree(int root) {
  std::multimap<int, int> children_of;
  // A process that ended during the walk gets parent 0 and so is filed outside the tree of any
  // real process.
  for_each_process(
      [&](const std::string& pid) { children_of.emplace(parent_of(std::stoi(pid)), std::stoi(pid)); });
  std::vector<int> tree;
  if (::access(("/proc/" + std::to_string(root)).c_str(), F_OK) != 0)
    return tree;
  tree.push_back(root);
  // The list grows while it is walked: each process appends its children behind those already
  // found, which puts parents first. An index is used because push_back may move the elements.
  for (size_t k = 0; k < tree.size(); ++k) {
    const auto [first, last] = children_of.equal_range(tree[k]);
    for (auto child = first; child != last; ++child)
      tree.push_back(child->second);
  }
  return tree;
}

std::vector<std::string> process_argv(int pid) {
  const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::vector<std::string> argv;
  for (size_t start = 0; start < cmdline.size();) {
    // Every argument ends in a NUL, so "ls", NUL, "-l", NUL gives two entries, and two NULs in a
    // row keep an empty argument. The minimum covers a last argument without a NUL.
    const size_t end = std::min(cmdline.find('\0', start), cmdline.size());
    argv.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

std::vector<int> processes_working_in(const std::string& dir) {
  std::vector<int> found;
  for_each_process([&](const std::string& pid) {
    gchar* cwd = g_file_read_link(("/proc/" + pid + "/cwd").c_str(), nullptr);
    // The link cannot be read for a process that is gone or that the caller may not inspect; such
    // a process is left out.
    if (cwd != nullptr && ombrix::mounts_file::is_at_or_below(cwd, dir))
      found.push_back(std::stoi(pid));
    g_free(cwd);
  });
  return found;
}

char process_state(int pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat)
    return 0;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 0;
}

std::string process_name(int pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// The kernel cuts the name it reports to 15 bytes, so a longer `program` never matches. The number
// of children must be exactly `count`; further children make the wait go on as well.
std::vector<int> children_running(int parent, const std::string& program, size_t count) {
  std::vector<int> children;
  const bool ready = eventually([&] {
    children = ombrix::process_helper::get_child_pids(parent);
    return children.size() == count && std::all_of(children.begin(), children.end(),
                                                   [&](int child) { return process_name(child) == program; });
  });
  // The last poll may have left some children in the list, so a wait that failed returns a fresh
  // empty one.
  return ready ? children : std::vector<int>{};
}

} // namespace quorvin::test
