// Finding, testing, signalling and re-prioritising other processes.
//
// Processes are named by their id; "not found" is -1. Outside tools (pidof,
// ps, pgrep, kill) are run through the library's command runners with every
// name passed as one argument; /proc is read directly where that is enough.
// Signals and the kill program are never aimed at an id below 1, which the
// kernel would take for a whole process group or for every process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::process_helper {

// The first id that pidof prints for `name`, or -1.
int get_pid_by_name(const std::string& name);

// The id of the first process (in /proc order) whose arguments, each preceded
// by one blank, contain `cmdline`; or -1.
int get_pid_by_command(const std::string& cmdline);

// The rchar and wchar counters of /proc/<pid>/io; 0 where absent.
void read_process_io_counters(int pid, int64_t& read_bytes, int64_t& written_bytes);

// True when ps finds the process (a zombie included).
bool process_is_running(long pid);

// True when pgrep -f finds a process whose command line matches the pattern.
bool process_is_running_by_name(const std::string& proc_name);

// The ids of the direct children, without the header line of ps.
std::vector<int> get_child_pids(int pid);

// SIGTERM / SIGKILL to the process and, when asked, to the children it had
// just before it was signalled.
void process_terminate(int pid, bool kill_children);
void process_kill(int pid, bool kill_children);

// Raw wait status of `kill -STOP` / `kill -CONT`; -1 for an id below 1.
int process_pause(int pid);
int process_resume(int pid);

// SIGTERM to every process that `ps w -C cmd_name` lists on a line ending in
// " " + cmd_to_match (exact) or containing it (not exact).
void process_quit_by_name(const std::string& cmd_name, const std::string& cmd_to_match, bool exact_match);

// Nice values: lower is more favoured. The setter only asks the kernel when
// the value differs; failures (too little right) are ignored.
int process_get_priority(int pid);
void process_set_priority(int pid, int priority);
void process_set_priority_normal(int pid);
void process_set_priority_low(int pid);

} // namespace ombrix::process_helper
