// Looking through what running processes and a directory tree show: for
// tests that prove a secret went nowhere (the command lines and environments
// under /proc, and the files below a directory), and for tests that signal a
// process once it is in the state they need.
//
// Other tests run at the same moment, so a look across the machine counts
// only what is the test's own: a text with a mark of the run in it
// (TestBed.h), or the processes of one tree, the test's own children's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvin::test {

// Every file below `dir` (links not followed), for `visit` to look into.
void walk_files(const std::string& dir, const std::function<void(const std::string&)>& visit);

// The command lines and environments of every process now running that
// hold `text`, as "pid: what". Only a text that holds a unique mark is the
// test's own here.
std::vector<std::string> processes_showing(const std::string& text);

// The same, for `root` and the processes below it only.
std::vector<std::string> tree_processes_showing(int root, const std::string& text);

// `root` and every process now running below it, each parent before its
// children; empty when `root` is gone.
std::vector<int> process_tree(int root);

// The process's parent; 0 when it is gone.
int parent_of(int pid);

// The arguments the process runs with, its program first; empty when it is
// gone.
std::vector<std::string> process_argv(int pid);

// The processes now running whose working directory is `dir` or lies below it.
std::vector<int> processes_working_in(const std::string& dir);

// The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped); 0 when
// the process is gone.
char process_state(int pid);

// The program the process runs, as the kernel names it; empty when it is gone.
std::string process_name(int pid);

// The direct children of `parent` once there are `count` of them and each
// runs `program`, or nothing after five seconds. A shell's child runs the
// shell itself until it starts its program, and a signal it catches then is
// lost, so a test that signals children waits for their program first.
std::vector<int> children_running(int parent, const std::string& program, size_t count = 1);

} // namespace quorvin::test
