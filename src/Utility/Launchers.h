// Starting desktop programs for the user without waiting for them - a file
// or link through xdg-open, a folder in a file manager, a text file in an
// editor, a web address in a browser, a script in a terminal window - and
// measuring elapsed time with GLib timers, and sleeping.
//
// A program counts as present when `which` finds it. A launch is a one-line
// command in a generated bash script started in the background (the script
// runner of ProcessHelper.h); every path or address in it is one
// single-quoted word. launch_as_admin starts its program from an argument
// vector instead: no file stands between the user's process and pkexec that
// anyone could rewrite before pkexec runs it as root. What the started
// program does afterwards is not observed.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::system {

// Opens a file, folder or link with the desktop's default program; false
// when xdg-open is not installed or the launch could not be started.
bool xdg_open(const std::string& file);

// Opens a folder: with `xdg_first` through xdg-open, a file manager only
// when xdg-open is missing; without it in the first present of nemo,
// nautilus, thunar, pantheon-files and marlin, xdg-open only when all five
// are missing. False when nothing was started.
bool exo_open_folder(const std::string& dir_path, bool xdg_first = true);

// exo-open, else gedit with a new document; false when neither is present.
bool exo_open_textfile(const std::string& txt_file);

// The first present of exo-open, firefox and chromium-browser.
bool exo_open_url(const std::string& url);

// A terminal window (`terminal_emulator` when present, else gnome-terminal,
// else xfce4-terminal) that runs the script and waits for Enter before it
// closes; through pkexec when `run_as_admin`. Options are only given to
// gnome-terminal and xfce4-terminal; any other terminal starts bare.
void open_terminal_window(const std::string& terminal_emulator, const std::string& working_dir,
                          const std::string& script_file_to_execute, bool run_as_admin);

// Starts `argv` as root through pkexec and returns at once, the program shown
// on the session's display: pkexec clears the environment, so `env` hands
// it DISPLAY and XAUTHORITY as they are now (empty when unset). Each
// argument reaches the program as it is; no shell reads it. False when
// pkexec could not be started (the failure is logged).
bool launch_as_admin(const std::vector<std::string>& argv);

struct TimerDestroy {
  void operator()(GTimer* timer) const { g_timer_destroy(timer); }
};
// A GLib timer owned by whoever started it.
using Timer = std::unique_ptr<GTimer, TimerDestroy>;

// A new timer, already running.
Timer timer_start();

// Whole milliseconds elapsed; with `stop` the timer stops after the reading,
// so later readings give the same value.
uint64_t timer_elapsed(GTimer* timer, bool stop = false);
// The elapsed milliseconds rounded, as "%.0f ms".
std::string timer_elapsed_string(GTimer* timer, bool stop = false);
// Logs the elapsed seconds (shortest exact form) and the microsecond part.
void timer_elapsed_print(GTimer* timer, bool stop = false);

// Blocks the calling thread; no events are processed meanwhile.
void sleep_ms(int ms);

} // namespace ombrix::system
