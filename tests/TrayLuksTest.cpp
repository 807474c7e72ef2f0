// Unlocking LUKS containers end to end, as root: the real tray, driven over
// D-Bus by a panel of the tests' own, starts the real daemon through the real
// pkexec on the test bed's system bus; the passphrase is typed into the real
// masked box with xdotool, as a user types it, on an X server of the test's
// own, where no other test's window or keys can meet the tray's.
//
// Inside the tray's private mount namespace the build's daemon is mounted
// over the installed daemon's directory and, where a success or a hang must
// be shown, a recording cryptsetup double over the real one (pkexec runs the
// daemon with a fixed PATH). Where pkexec itself must refuse, a pkexec double
// stands first on the tray's PATH.
//
// The failure box is a real window of the tray: it is found by its title,
// and its text is read from the tray's log line that goes with it.
#include "Utility/FileSystem.h"
#include "support/CommandDoubles.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/LoopDevice.h"
#include "support/NotificationMonitor.h"
#include "support/Panel.h"
#include "support/PrivateDisplay.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kDaemonPath = QUORVIN_DAEMON_PATH;
const std::string kBuiltDaemonDir = QUORVIN_BINARY_DIR "/daemon";
const std::string kRightPassphrase = "right passphrase";

// The daemon the tray runs, when one runs.
std::optional<int> daemon_of(int tray_pid) {
  for (int pid : process_tree(tray_pid)) {
    const std::vector<std::string> argv = process_argv(pid);
    if (!argv.empty() && argv.front() == kDaemonPath)
      return pid;
  }
  return std::nullopt;
}

// The first process below the tray that runs exactly `argv`, waiting up to
// 10 s.
std::optional<int> wait_descendant(int tray_pid, const std::vector<std::string>& argv) {
  const auto deadline = Clock::now() + 10s;
  do {
    for (int pid : process_tree(tray_pid))
      if (pid != tray_pid && process_argv(pid) == argv)
        return pid;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

const char* const kLsblkColumns =
    "NAME,KNAME,LABEL,UUID,TYPE,FSTYPE,SIZE,MOUNTPOINT,MODEL,RO,HOTPLUG,PKNAME,VENDOR,SERIAL,REV";

// What lsblk lists now, and the same with the container's mapping below it,
// as lsblk would list it had device-mapper opened it.
std::pair<std::string, std::string> lsblk_listings(const std::string& container, const std::string& mapping) {
  std::string now;
  run({"lsblk", "--bytes", "--pairs", "--output", kLsblkColumns}, &now);
  const std::string kname = container.substr(container.rfind('/') + 1);
  const std::string child = "NAME=\"" + mapping +
                            "\" KNAME=\"dm-0\" LABEL=\"\" UUID=\"\" TYPE=\"crypt\" FSTYPE=\"\" " +
                            "SIZE=\"8388608\" MOUNTPOINT=\"\" MODEL=\"\" RO=\"0\" HOTPLUG=\"0\" PKNAME=\"" +
                            kname + "\" VENDOR=\"\" SERIAL=\"\" REV=\"\"\n";
  std::string opened;
  std::istringstream lines(now);
  for (std::string line; std::getline(lines, line);) {
    opened += line + "\n";
    if (line.rfind("NAME=\"" + kname + "\"", 0) == 0)
      opened += child;
  }
  return {now, opened};
}

class TrayLuksTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_SYSTEM_BUS();
    QUORVIN_REQUIRE_UDEV();
    QUORVIN_REQUIRE_LOOP_DEVICES();
    for (const char* command :
         {"Xvfb", "xdotool", "pkexec", "cryptsetup", "udisksctl", "sfdisk", "partx", "dbus-daemon"})
      QUORVIN_REQUIRE_COMMAND(command);
    ASSERT_EQ(panel_.error(), "");
    display_.emplace();
    ASSERT_EQ(display_->error(), "");
    std::string why;
    disk_ = LoopDevice::create({.size_mb = 48, .fs_type = "gpt"}, &why);
    ASSERT_TRUE(disk_) << why;
    container_ = disk_->partitions().front();
    std::string err;
    ASSERT_EQ(run({"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks1", "--pbkdf-force-iterations",
                   "1000", "--key-file=-", container_},
                  nullptr, &err, kRightPassphrase),
              0)
        << err;
    ASSERT_EQ(disk_->wait_for_udev(), "");
    doubles_.add("cryptsetup", {.std_err = "No key available with this passphrase.\n", .exit_code = 2});
  }

  void TearDown() override {
    if (tray_ && tray_->running())
      tray_->stop();
  }

  struct Start {
    bool cryptsetup_double = false;
    // The doubles' directory first on the tray's own PATH (pkexec, lsblk).
    bool doubles_on_path = false;
  };

  // The tray running, registered, with the build's daemon where the
  // installed one would be.
  void start_tray(const Start& start) {
    TrayProcess::Options options;
    options.env["DISPLAY"] = display_->name();
    if (start.doubles_on_path)
      options.env["PATH"] = doubles_.dir() + ":" + g_getenv("PATH");
    tray_ = std::make_unique<TrayProcess>(panel_, options);
    log_seen_ = 0;
    ASSERT_TRUE(tray_->started()) << tray_->start_error();
    ASSERT_TRUE(tray_->wait_registered()) << tray_->std_out() << tray_->std_err();
    if (!tray_->can_mount_inside())
      GTEST_SKIP() << "mounting in the tray's namespace needs root";
    const std::string daemon_dir = ombrix::file_system::file_parent(kDaemonPath).value_or("");
    ASSERT_EQ(tray_->run_inside({"mount", "--bind", kBuiltDaemonDir, daemon_dir}), 0);
    if (start.cryptsetup_double) {
      ASSERT_EQ(tray_->run_inside({"mount", "--bind", doubles_.dir() + "/cryptsetup", real_cryptsetup()}), 0);
    }
  }

  static std::string real_cryptsetup() {
    std::string out;
    run({"sh", "-c", "command -v cryptsetup"}, &out);
    return out.substr(0, out.find('\n'));
  }

  // Clicks the container's row in the Unlock submenu, as a panel does. The
  // tray may take a while to answer (it waits for the daemon), so the click
  // runs on a thread of its own.
  void click_unlock() {
    if (clicker_.joinable())
      clicker_.join();
    std::optional<MenuNode> unlock = panel_.open({"Unlock"});
    ASSERT_TRUE(unlock.has_value());
    const std::string name = container_.substr(container_.rfind('/') + 1);
    int32_t row = -1;
    for (const MenuNode& child : unlock->children)
      if (child.text().find(name) != std::string::npos)
        row = child.id;
    ASSERT_NE(row, -1) << "no row for " << name;
    clicker_ = std::thread([this, row] { panel_.click(row); });
  }

  // The tray's visible windows with this title.
  std::vector<std::string> windows_titled(const std::string& title) const {
    std::string out;
    std::vector<std::string> found;
    if (display_->run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(tray_->pid())}, &out) !=
        0)
      return found;
    std::istringstream ids(out);
    for (std::string id; std::getline(ids, id);) {
      std::string name;
      display_->run({"xdotool", "getwindowname", id}, &name);
      if (name == title + "\n")
        found.push_back(id);
    }
    return found;
  }

  // The id of the tray's visible window with exactly this title, waiting up
  // to `limit`; none when none came.
  std::optional<std::string> wait_window(const std::string& title,
                                         std::chrono::milliseconds limit = 15s) const {
    const auto deadline = Clock::now() + limit;
    do {
      const std::vector<std::string> found = windows_titled(title);
      if (!found.empty())
        return found.front();
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  bool window_gone(const std::string& title, std::chrono::milliseconds limit = 5s) const {
    const auto deadline = Clock::now() + limit;
    while (!windows_titled(title).empty()) {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // Types the passphrase into the masked box and sends it, with real key
  // events.
  void enter_passphrase(const std::string& passphrase) {
    const std::optional<std::string> box = wait_window("Encrypted Device");
    ASSERT_TRUE(box.has_value()) << tray_->std_out();
    EXPECT_TRUE(display_->focus(*box) && display_->type(passphrase) && display_->press("Return"));
    EXPECT_TRUE(window_gone("Encrypted Device"));
  }

  // Waits for the "Failed to unlock" box (a message box: its title is in
  // its text, the window's own title is empty), closes it and answers its
  // text as the tray logged it.
  std::string failure_box(std::chrono::milliseconds limit = 15s,
                          const std::string& title = "Failed to unlock") {
    const std::string marker = "E: " + title + ": ";
    const auto deadline = Clock::now() + limit;
    while (tray_->std_out().find(marker, log_seen_) == std::string::npos && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    const std::string log = tray_->std_out();
    const size_t at = log.find(marker, log_seen_);
    EXPECT_NE(at, std::string::npos) << log;
    if (at == std::string::npos)
      return "";
    log_seen_ = at + marker.size();
    const std::optional<std::string> box = wait_window("", 5s);
    EXPECT_TRUE(box.has_value()) << "no box";
    if (box) {
      EXPECT_TRUE(display_->focus(*box) && display_->press("Escape"));
      EXPECT_TRUE(window_gone(""));
    }
    const size_t end = log.find("\nE: ", log_seen_);
    return log.substr(log_seen_, end == std::string::npos ? std::string::npos : end - log_seen_);
  }

  // The tray with doubles that act as though device-mapper were there: the
  // cryptsetup double marks the container opened or closed, and the lsblk
  // double on the tray's PATH lists the mapping below it while it is open
  // (the real lsblk answers every other question). Once closed again, lsblk
  // fails when `listing_fails_once_closed`; with `close_fails` the mapping
  // stays open, as one still in use does.
  void start_with_mapping_doubles(bool listing_fails_once_closed, bool close_fails = false) {
    using ombrix::file_system::shell_quote;
    mapping_ = container_.substr(container_.rfind('/') + 1) + "_crypt";
    const std::string opened_mark = state_ / "opened";
    const std::string closed_mark = state_ / "closed-again";
    const auto [closed_listing, opened_listing] = lsblk_listings(container_, mapping_);
    write_file(state_ / "closed", closed_listing);
    write_file(state_ / "opened-listing", opened_listing);
    std::string real_lsblk;
    run({"sh", "-c", "command -v lsblk"}, &real_lsblk);
    real_lsblk = real_lsblk.substr(0, real_lsblk.find('\n'));
    const std::string close = "rm -f " + shell_quote(opened_mark) + "; touch " + shell_quote(closed_mark);
    const std::string still_in_use = "echo 'Device " + mapping_ + " is still in use.' >&2; exit 5";
    doubles_.add("cryptsetup", {.body = "case \"$1\" in luksOpen) touch " + shell_quote(opened_mark) +
                                        ";; luksClose) " + (close_fails ? still_in_use : close) +
                                        ";; esac\necho 'Command successful.'\nexit 0"});
    const std::string when_closed =
        (listing_fails_once_closed ? "[ -e " + shell_quote(closed_mark) + " ] && exit 1; " : std::string()) +
        "cat " + shell_quote(state_ / "closed");
    doubles_.add("lsblk",
                 {.record_input = false,
                  .body = std::string("if [ \"$*\" != '--bytes --pairs --output ") + kLsblkColumns +
                          "' ]; then exec " + shell_quote(real_lsblk) + " \"$@\"; fi\nif [ -e " +
                          shell_quote(opened_mark) + " ]; then cat " +
                          shell_quote(state_ / "opened-listing") + "; else " + when_closed + "; fi"});
    start_tray({.cryptsetup_double = true, .doubles_on_path = true});
    if (HasFatalFailure() || IsSkipped())
      return;
    add_mapping_entry_for_the_tray();
  }

  // The mapping's entry under /dev/mapper, seen by the tray alone: an overlay
  // over the /dev of its mount namespace adds it, whether the machine has a
  // /dev/mapper or not (it has none until device-mapper is first used), and
  // the mounts below /dev are bound over the overlay again.
  void add_mapping_entry_for_the_tray() {
    using ombrix::file_system::shell_quote;
    // Each mount directly below /dev, as the bind of the whole /dev shows it.
    const std::string submounts =
        "findmnt -rn -o TARGET -R \"$l/old\" | sed \"s|^$l/old||\" | grep -x '/[^/]*' | sort -u";
    const std::string script =
        "set -e\n"
        "l=" +
        shell_quote(state_ / "dev-layers") +
        "\n"
        "mkdir \"$l\"\n"
        "mount -t tmpfs none \"$l\"\n"
        "mkdir \"$l/old\" \"$l/upper\" \"$l/work\" \"$l/upper/mapper\"\n"
        "ln -s ../dm-0 \"$l/upper/mapper\"/" +
        shell_quote(mapping_) +
        "\n"
        "mount --rbind /dev \"$l/old\"\n"
        "mount -t overlay overlay -o \"lowerdir=/dev,upperdir=$l/upper,workdir=$l/work\" /dev\n"
        "for sub in $(" +
        submounts + "); do mount --rbind \"$l/old$sub\" \"/dev$sub\"; done\n";
    ASSERT_EQ(tray_->run_inside({"sh", "-c", script}), 0);
  }

  // Clicks the mapping's row in the Lock submenu.
  void click_lock() {
    std::optional<MenuNode> lock = panel_.open({"Lock"});
    ASSERT_TRUE(lock.has_value());
    int32_t row = -1;
    for (const MenuNode& child : lock->children)
      if (child.text().find("dm-0") != std::string::npos || child.text().find(mapping_) != std::string::npos)
        row = child.id;
    ASSERT_NE(row, -1) << "no Lock row for the mapping";
    if (clicker_.joinable())
      clicker_.join();
    clicker_ = std::thread([this, row] { panel_.click(row); });
  }

  void finish_click() {
    if (clicker_.joinable())
      clicker_.join();
  }

  Panel panel_;
  // The tray's screen, where no other test's window or keys can meet it.
  std::optional<PrivateDisplay> display_;
  std::unique_ptr<LoopDevice> disk_;
  std::string container_;
  CommandDoubles doubles_;
  std::unique_ptr<TrayProcess> tray_;
  std::thread clicker_;
  size_t log_seen_ = 0;
  ScratchDir state_{"quorvin-luks-state"};
  std::string mapping_;
};

TEST_F(TrayLuksTest, TheRealCryptsetupsErrorShowsInTheFailureBox) {
  start_tray({});
  if (HasFatalFailure() || IsSkipped())
    return;
  click_unlock();
  enter_passphrase(kRightPassphrase);
  // Device-mapper is missing here: the open fails for real.
  const std::string text = failure_box();
  EXPECT_NE(text.find("device-mapper"), std::string::npos) << text;
  finish_click();
}

TEST_F(TrayLuksTest, HostilePassphrasesReachCryptsetupByteForByteAndNowhereElse) {
  start_tray({.cryptsetup_double = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  // Each holds a mark of this run, so that no other file or process holds
  // it by chance.
  const std::string mark = unique_mark();
  const std::vector<std::string> passphrases = {
      "it's $HOME | \\n back\\slash " + mark, "  blanks " + mark + "  around  ",
      "\xc3\xa9t\xc3\xa9\xc3\xa9 \xe2\x9c\x93\xf0\x9f\x94\x91 $(touch pwned) `id` " + mark};
  size_t calls = 0;
  for (const std::string& passphrase : passphrases) {
    SCOPED_TRACE(passphrase);
    click_unlock();
    enter_passphrase(passphrase);
    const std::string text = failure_box();
    EXPECT_NE(text.find("No key available with this passphrase."), std::string::npos) << text;
    const std::vector<RecordedCall> recorded = doubles_.calls("cryptsetup");
    ASSERT_EQ(recorded.size(), ++calls);
    EXPECT_EQ(recorded.back().input, passphrase);
    const std::string mapping = container_.substr(container_.rfind('/') + 1) + "_crypt";
    EXPECT_EQ(recorded.back().argv,
              (std::vector<std::string>{"luksOpen", "-v", "--key-file", "-", container_, mapping}));
    EXPECT_EQ(processes_showing(passphrase), std::vector<std::string>{});
    EXPECT_EQ(tray_->std_out().find(passphrase), std::string::npos) << "the passphrase is never logged";
    // The temporary directories of the tray and of the daemon, the tray's
    // home and its logs.
    const std::string tmp = g_get_tmp_dir();
    for (const std::string& dir :
         {tmp + "/quorvin", tmp + "/quorvin-daemon", tray_->home_dir(), tray_->log_dir()})
      walk_files(dir, [&](const std::string& path) {
        const std::optional<std::string> contents = read_file(path);
        EXPECT_TRUE(!contents || contents->find(passphrase) == std::string::npos) << path;
      });
    finish_click();
  }
  EXPECT_EQ(daemon_of(tray_->pid()).has_value(), true) << "one daemon served every unlock";
}

TEST_F(TrayLuksTest, ExitSendsExitAndTheDaemonEnds) {
  start_tray({.cryptsetup_double = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  click_unlock();
  enter_passphrase("wrong");
  failure_box();
  finish_click();
  const std::optional<int> daemon = daemon_of(tray_->pid());
  ASSERT_TRUE(daemon.has_value());
  ASSERT_TRUE(panel_.click({"Exit"}));
  EXPECT_TRUE(tray_->wait_exit().has_value());
  EXPECT_TRUE(wait_ended(*daemon)) << "the daemon ended";
}

TEST_F(TrayLuksTest, PkexecRefusingEndsWithTheBoxAndTheNextUnlockStartsAFreshClient) {
  struct Case {
    int code;
    std::string said;
  };
  for (const Case& c : {Case{126, "Request dismissed"}, Case{127, "Not authorized"}}) {
    SCOPED_TRACE(c.code);
    // The launcher's input stays open, so the double must not read it.
    doubles_.add("pkexec", {.std_err = "Error executing command as another user: " + c.said + "\n",
                            .exit_code = c.code,
                            .record_input = false});
    const size_t before = doubles_.calls("pkexec").size();
    start_tray({.doubles_on_path = true});
    if (HasFatalFailure() || IsSkipped())
      return;
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
      click_unlock();
      const auto start = Clock::now();
      const std::string text = failure_box(10s);
      EXPECT_LT(Clock::now() - start, 10s);
      EXPECT_NE(text.find(c.said), std::string::npos) << text;
      finish_click();
      EXPECT_EQ(doubles_.calls("pkexec").size(), before + attempt) << "each unlock starts a fresh client";
    }
    EXPECT_EQ(doubles_.calls("pkexec").back().argv, std::vector<std::string>{kDaemonPath});
    tray_->stop();
  }
}

TEST_F(TrayLuksTest, ADaemonKilledBeforeItsPromptEndsWithTheBox) {
  // pkexec "authenticates" for ever; the test ends it as a crash would.
  doubles_.add("pkexec", {.record_input = false, .body = "exec sleep 30"});
  start_tray({.doubles_on_path = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    click_unlock();
    const std::optional<int> waiting = wait_descendant(tray_->pid(), {"sleep", "30"});
    ASSERT_TRUE(waiting.has_value());
    ::kill(*waiting, SIGKILL);
    const auto start = Clock::now();
    EXPECT_NE(failure_box(10s), "") << "the box says why";
    EXPECT_LT(Clock::now() - start, 5s);
    finish_click();
    EXPECT_EQ(doubles_.calls("pkexec").size(), attempt) << "each unlock starts a fresh client";
  }
}

TEST_F(TrayLuksTest, ADaemonKilledWhileItsCommandRunsEndsWithTheBox) {
  doubles_.add("cryptsetup", {.body = "exec sleep 30"});
  start_tray({.cryptsetup_double = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  std::optional<int> first_daemon;
  for (size_t attempt = 1; attempt <= 2; ++attempt) {
    click_unlock();
    enter_passphrase("pw");
    ASSERT_TRUE(wait_descendant(tray_->pid(), {"sleep", "30"}).has_value()) << "cryptsetup runs";
    const std::optional<int> daemon = daemon_of(tray_->pid());
    ASSERT_TRUE(daemon.has_value());
    EXPECT_NE(daemon, first_daemon) << "each unlock after a crash has a daemon of its own";
    first_daemon = daemon;
    for (int pid : process_tree(*daemon))
      ::kill(pid, SIGKILL);
    const auto start = Clock::now();
    EXPECT_NE(failure_box(10s), "");
    EXPECT_LT(Clock::now() - start, 5s);
    finish_click();
  }
}

TEST_F(TrayLuksTest, AnAnswerOfStatusMinusOneEndsTheWait) {
  // A stand-in daemon behind the pkexec double: prompt, key, then every
  // command answered with STATUS=-1.
  doubles_.add("pkexec",
               {.record_input = false,
                .body = "echo WAITING_FOR_KEY:; read -r key; while read -r line; do echo STATUS=-1; done"});
  start_tray({.doubles_on_path = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    click_unlock();
    enter_passphrase("pw");
    const auto start = Clock::now();
    failure_box(10s);
    EXPECT_LT(Clock::now() - start, 5s);
    finish_click();
  }
  EXPECT_EQ(doubles_.calls("pkexec").size(), 1u) << "the client that answered is kept";
}

TEST_F(TrayLuksTest, UnlockAndLockSucceedWithNotificationsAndTheMenuReRead) {
  QUORVIN_REQUIRE_COMMAND("notify-send");
  const std::string notification_daemon = "/usr/lib/notification-daemon/notification-daemon";
  if (!ombrix::file_system::file_exists(notification_daemon))
    GTEST_SKIP() << "needs " << notification_daemon;
  // The tray's notifications go to the panel's bus: a notification daemon
  // of the test's own serves it there, and the monitor watches it.
  InteractiveChild notifier(
      {notification_daemon, "--replace"},
      {{"DBUS_SESSION_BUS_ADDRESS", panel_.bus_address()}, {"DISPLAY", display_->name()}});
  ASSERT_TRUE(notifier.started()) << notifier.start_error();
  ScopedEnv monitor_bus("DBUS_SESSION_BUS_ADDRESS", panel_.bus_address());
  NotificationMonitor notifications;
  ASSERT_EQ(notifications.error(), "");

  start_with_mapping_doubles(false);
  if (HasFatalFailure() || IsSkipped())
    return;
  const std::string& mapping = mapping_;

  click_unlock();
  enter_passphrase(kRightPassphrase);
  std::vector<SentNotification> sent = notifications.wait_for(1, 15000);
  ASSERT_EQ(sent.size(), 1u) << tray_->std_out();
  EXPECT_EQ(sent[0].summary, "Unlocked " + container_);
  EXPECT_EQ(sent[0].body, "/dev/mapper/" + mapping);
  finish_click();
  EXPECT_EQ(doubles_.calls("cryptsetup").back().input, kRightPassphrase);

  // The menu is read again: the mapping is offered for locking.
  // Notifications less than three whole seconds apart are dropped.
  std::this_thread::sleep_for(4200ms);
  click_lock();
  if (HasFatalFailure())
    return;
  sent = notifications.wait_for(2, 15000);
  finish_click();
  ASSERT_EQ(sent.size(), 2u) << tray_->std_out();
  EXPECT_EQ(sent[1].summary, "Locked /dev/dm-0");
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(doubles_.calls("cryptsetup").back().argv,
            (std::vector<std::string>{"luksClose", "-v", "/dev/dm-0"}));
}

TEST_F(TrayLuksTest, ALockWhoseReReadListsNothingFails) {
  start_with_mapping_doubles(true);
  if (HasFatalFailure() || IsSkipped())
    return;
  click_unlock();
  enter_passphrase(kRightPassphrase);
  finish_click();
  click_lock();
  if (HasFatalFailure())
    return;
  const std::string text = failure_box(15s, "Failed to lock");
  EXPECT_NE(text.find("The device list could not be read."), std::string::npos) << text;
  finish_click();
  EXPECT_EQ(doubles_.calls("cryptsetup").back().argv,
            (std::vector<std::string>{"luksClose", "-v", "/dev/dm-0"}));
}

TEST_F(TrayLuksTest, NoSecondActionStartsWhileACommandWaitsForItsAnswer) {
  // The first command runs until the test lets it end.
  const std::string release = state_ / "release";
  doubles_.add("cryptsetup", {.body = "while [ ! -e " + ombrix::file_system::shell_quote(release) +
                                      " ]; do sleep 0.05; done\n"
                                      "echo 'No key available with this passphrase.' >&2\nexit 2"});
  start_tray({.cryptsetup_double = true});
  if (HasFatalFailure() || IsSkipped())
    return;
  click_unlock();
  enter_passphrase("first");
  auto deadline = Clock::now() + 10s;
  while (doubles_.calls("cryptsetup").empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(doubles_.calls("cryptsetup").size(), 1u) << "the first command runs";
  // The tray runs events while it waits: a second click reaches it.
  click_unlock();
  const std::string refusal = "on_unlock: another LUKS action is still running";
  deadline = Clock::now() + 10s;
  while (tray_->std_out().find(refusal) == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(tray_->std_out().find(refusal), std::string::npos);
  EXPECT_TRUE(windows_titled("Encrypted Device").empty()) << "no second passphrase box";
  write_file(release, "");
  EXPECT_NE(failure_box(10s).find("No key available"), std::string::npos);
  finish_click();
  EXPECT_EQ(doubles_.calls("cryptsetup").size(), 1u);
}

TEST_F(TrayLuksTest, AMappingThatStaysOpenShowsTheFailedLockBox) {
  start_with_mapping_doubles(false, true);
  if (HasFatalFailure() || IsSkipped())
    return;
  click_unlock();
  enter_passphrase(kRightPassphrase);
  finish_click();
  click_lock();
  if (HasFatalFailure())
    return;
  const std::string text = failure_box(15s, "Failed to lock");
  EXPECT_NE(text.find("Device " + mapping_ + " is still in use."), std::string::npos) << text;
  finish_click();
}

} // namespace
} // namespace quorvin::test
