// The real tray program (or any indicator program) run as a child of the
// test, hosted by a Panel: started with a chosen environment on the panel's
// bus, its standard output and error captured to files, stopped with SIGTERM
// and then SIGKILL, its exit status kept.
//
// The program keeps machine-wide state: its lock file /var/run/lock/quorvin,
// its settings file and autostart entry below the home it computes ("/root"
// for root, "/home/<user>" otherwise, from SUDO_USER or the current user),
// and its session logs below /var/log. Every instance therefore runs in a
// mount namespace of its own (unshare(2); mounts
// of the machine made before the start are seen, later ones propagate only
// from shared mounts, and nothing mounted inside leaks out) with private
// directories bind-mounted over
//   /run/lock   lock_dir() on the host side (so /var/run/lock/quorvin is private)
//   that home   home_dir()
//   /var/log    log_dir()
// Tests read the settings file, autostart entry, lock file and logs from
// those host paths, while the program runs and after it ended. Parallel
// instances never meet.
//
// Without root the same namespace comes with a user namespace of its own, in
// which the test's user is itself and may mount; the program starts without
// those rights. Where the machine allows no user namespaces (or the home the
// program computes does not exist) nothing can be isolated: the real tray is
// then never started, and a test executable that starts it, listed in
// QUORVIN_TRAY_TEST_EXECUTABLES in tests/CMakeLists.txt, skips all its tests
// with the reason (tests/support/TrayTestEnvironment.cpp). run_inside() has
// root rights inside only when the test has them outside.
//
// Note on mounts: in the namespace the tray sees the mount table as it was at
// its start plus what propagates from shared mounts of the host (on a machine
// whose mounts are all private, nothing does: a device udisksd mounts later
// is not mounted in the tray's eyes). Mount test devices before the start,
// mount them inside with run_inside({"mount", ...}), or name the host
// directories below which later mounts must reach the tray in
// Options::host_mounts_below (udisks mounts below /media). mount_table() is
// the tray's own view. Mounts the tray itself makes stay inside and go with it.
//
//   Panel panel;
//   TrayProcess tray(panel);                     // starts src/quorvin
//   ASSERT_TRUE(tray.wait_registered()) << tray.std_err();
//   ... drive panel ...
//   EXPECT_TRUE(exited_with(tray.wait_exit(), 0));
//   auto settings = read_file(tray.home_dir() + "/.config/quorvin.json");
#pragma once

#include "support/ExitWatcher.h"
#include "support/TestBed.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {

class Panel;
class ScratchDir;

class TrayProcess {
public:
  using Duration = std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string binary = quorvin_binary();
    std::vector<std::string> args; // after the program name
    // Changes to the test's own environment (none removes the variable):
    // PATH with doubles, DISPLAY, XDG_* ... DBUS_SESSION_BUS_ADDRESS is the
    // panel's unless set here; HOME is the program's home unless set here.
    std::map<std::string, std::optional<std::string>> env;
    // A private mount namespace (see above). False, or no namespace to be
    // had, runs plainly, which the real tray never does.
    bool isolate = true;
    // Host directories made shared mount points (a bind mount of each onto
    // itself, made once and left in place) so that what the machine mounts
    // below them later also appears in the tray's namespace.
    std::vector<std::string> host_mounts_below;
    // Files placed in the private home before the start, by path relative
    // to it ("/.config/quorvin.json" -> text).
    std::map<std::string, std::string> home_files;
    // Run with the host-side home after home_files are placed, before the
    // start: for what a text cannot make (a FIFO, a link).
    std::function<void(const std::string& home)> prepare_home;
  };

  // QUORVIN_BINARY_DIR/src/quorvin.
  static std::string quorvin_binary();
  // Why programs cannot run in a namespace of their own here, or empty.
  static std::string missing_isolation();

  // Starts the program at once; check started().
  explicit TrayProcess(Panel& panel);
  TrayProcess(Panel& panel, const Options& options);
  // Without a panel of ours (a real panel hosts it): Options::env must name
  // the bus, and wait_registered() is always false.
  explicit TrayProcess(const Options& options);
  ~TrayProcess(); // stops the program when it still runs
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  int pid() const { return pid_; }
  bool isolated() const { return isolated_; }
  // Whether run_inside() may mount in the program's namespace.
  bool can_mount_inside() const { return isolated_ && is_root(); }
  // The moment just before the program was started.
  Clock::time_point start_time() const { return start_time_; }

  // The home the program computes, as it sees it ("/root").
  const std::string& program_home() const { return program_home_; }
  // Host-side paths of its home, /run/lock and /var/log (when not isolated:
  // the real ones).
  const std::string& home_dir() const { return home_dir_; }
  const std::string& lock_dir() const { return lock_dir_; }
  const std::string& log_dir() const { return log_dir_; }

  // Waits until the program's item has registered with the panel, and makes
  // it the panel's current item. False when it ended or did not come in time.
  // libayatana-appindicator now and then loses its first registration under
  // load (and registers again when the watcher name changes hands): an item
  // not registered after 2 s gets the watcher restarted (again every 2 s),
  // and one exported but still not registered after 8 s is taken from the
  // bus (Panel::discover_item). Each step writes a line to standard error.
  bool wait_registered(Duration wait = Duration(15000));

  // The raw wait status, or none while the program still runs after `wait`.
  std::optional<int> wait_exit(Duration wait = Duration(10000));
  bool running();
  // SIGTERM, then after `grace` SIGKILL; answers the raw wait status.
  int stop(Duration grace = Duration(5000));

  // Everything the program wrote so far.
  std::string std_out() const;
  std::string std_err() const;

  // Runs argv inside the program's mount namespace (plainly when not
  // isolated); answers the exit code as run() does.
  int run_inside(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  // The mount table as the program sees it (/proc/PID/mounts).
  std::string mount_table() const;

private:
  TrayProcess(Panel* panel, const Options& options);
  void prepare_dirs(const Options& options);
  void start(const Options& options);

  Panel* panel_;
  std::unique_ptr<ScratchDir> scratch_;
  int pid_ = -1;
  bool isolated_ = false;
  std::string start_error_;
  Clock::time_point start_time_;
  std::string program_home_;
  std::string home_dir_;
  std::string lock_dir_;
  std::string log_dir_;
  std::string out_path_;
  std::string err_path_;
  ExitWatcher exit_;
};

} // namespace quorvin::test

#define QUORVIN_REQUIRE_ISOLATION() QUORVIN_SKIP_UNLESS(::quorvin::test::TrayProcess::missing_isolation())
