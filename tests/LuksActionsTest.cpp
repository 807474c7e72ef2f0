// The LUKS unlock and lock handlers in-process: the indicator built as the
// program builds it, the real masked passphrase box and the real message
// boxes driven under the test bed's display, and the real daemon client
// talking over real pipes to a stand-in daemon that records every line it
// receives. What the client sends, the boxes shown and the log lines are
// read back; the end-to-end tests drive the same handlers through the real
// daemon, but cannot put a line break into the box.
#include "Main.h"
#include "Quorvin.h"
#include "Utility/DaemonClient.h"
#include "Utility/FileSystem.h"
#include "Utility/ProcessHelper.h"
#include "support/CapturedStdout.h"
#include "support/CommandDoubles.h"
#include "support/DeviceFixtures.h"
#include "support/DeviceRecords.h"
#include "support/GtkDriver.h"
#include "support/InProcessTray.h"
#include "support/MessageBoxes.h"
#include "support/ScopedTempDir.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace quorvin::test {
namespace {

using namespace std::chrono_literals;
using ombrix::DevicePtr;
using ombrix::file_system::shell_quote;
using Clock = std::chrono::steady_clock;

const std::string kBoxTitle = "Encrypted Device";
const std::string kNoKey = "No key available with this passphrase.";
const std::string kLineBreakBox = "Failed to unlock\n\nA passphrase cannot hold a line break.";
const std::string kSystemBox = "System Device!\n\nSystem devices cannot be unmounted";

// What `action` logs on the console. (Only the action runs captured: a
// failure message written meanwhile would be captured too.)
std::string log_of(const std::function<void()>& action) {
  CapturedStdout console;
  action();
  return console.text();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Cancels every passphrase box but `expected` while it lives, so that a
// second action let through fails the test instead of waiting for an
// answer that never comes.
class ExtraBoxCanceller {
public:
  explicit ExtraBoxCanceller(const Gtk::Window* expected) : expected_(expected) {
    poll_ = Glib::signal_timeout().connect(
        [this] {
          for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* box = dynamic_cast<Gtk::Dialog*>(window);
            if (box != nullptr && box != expected_ && box->get_visible() && box->get_title() == kBoxTitle) {
              box->response(Gtk::RESPONSE_CANCEL);
              ++cancelled_;
            }
          }
          return true;
        },
        100);
  }
  ~ExtraBoxCanceller() { poll_.disconnect(); }
  ExtraBoxCanceller(const ExtraBoxCanceller&) = delete;
  ExtraBoxCanceller& operator=(const ExtraBoxCanceller&) = delete;

  int cancelled() const { return cancelled_; }

private:
  const Gtk::Window* expected_;
  sigc::connection poll_;
  int cancelled_ = 0;
};

const auto* const kHostingPanel = testing::AddGlobalTestEnvironment(new HostingPanelEnvironment);

// A disk with a locked LUKS partition, an opened one whose mapping is
// dm-90 (no such device exists here, so a re-read never finds it) and a
// plain ext4 partition.
struct LuksDevices {
  ombrix::DeviceListPtr list = std::make_shared<ombrix::DeviceList>();
  DevicePtr disk = add_device_record(*list, "sdz", "disk", "");
  DevicePtr locked = add_device_record(*list, "sdz2", "part", "crypto_LUKS", disk);
  DevicePtr opened = add_device_record(*list, "sdz3", "part", "crypto_LUKS", disk);
  DevicePtr mapping = add_device_record(*list, "dm-90", "crypt", "ext4", opened);
  DevicePtr plain = add_device_record(*list, "sdz1", "part", "ext4", disk);
};

class LuksActionsTest : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped())
      return;
    QUORVIN_REQUIRE_SESSION_BUS();
    // An unmount on the way to a lock goes to this double, never to udisks.
    doubles_.add("udisksctl", {.std_out = "Unmounted.\n"});
    doubles_.activate();
    window_ = std::make_unique<Gtk::Window>();
    tray_ = std::make_unique<InProcessTray>(devices_.list);
  }

  void TearDown() override {
    if (tray_ && tray_->app.daemon) {
      tray_->app.stop_daemon();
      const auto deadline = Clock::now() + 5s;
      while (!tray_->app.daemon->has_ended() && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    }
    tray_.reset();
  }

  Quorvin& indicator() { return tray_->indicator(); }

  // A stand-in daemon made the tray's client, ready: it prompts, takes the
  // key, records every line it receives and answers each command as the
  // daemon answers a refused passphrase, once `release` exists (at once
  // when `wait_for_release` is false).
  void start_stand_in_daemon(bool wait_for_release = false) {
    const std::string wait =
        wait_for_release ? "while [ ! -e " + shell_quote(release_) + " ]; do sleep 0.05; done\n" : "";
    const std::string program = scratch_ / "stand-in-daemon";
    write_file(program, "#!/bin/bash\necho WAITING_FOR_KEY:\nIFS= read -r key\nprintf '%s\\n' \"$key\" >> " +
                            shell_quote(record_) +
                            "\nwhile IFS= read -r line; do\n  printf '%s\\n' \"$line\" >> " +
                            shell_quote(record_) + "\n  [ \"$line\" = \"$key|exit\" ] && exit 0\n  " + wait +
                            "echo STATUS=512\n  printf 'STD_ERR:\\n" + kNoKey + "\\n\\n'\ndone\n");
    ::chmod(program.c_str(), 0700);
    tray_->app.daemon = ombrix::Daemon::create(program, false);
    tray_->app.daemon->start_daemon();
    ASSERT_TRUE(tray_->app.daemon->wait_until_ready()) << tray_->app.daemon->get_std_err();
  }

  // The commands the stand-in received, each without the key that framed
  // it (a line without the key is kept whole, and fails the comparison).
  std::vector<std::string> commands_received() const {
    std::vector<std::string> lines = lines_of(read_file(record_).value_or(""));
    if (lines.empty())
      return lines;
    const std::string frame = lines.front() + "|";
    std::vector<std::string> commands;
    for (size_t i = 1; i < lines.size(); ++i)
      commands.push_back(lines[i].rfind(frame, 0) == 0 ? lines[i].substr(frame.size()) : lines[i]);
    return commands;
  }

  // Runs `answer` with the passphrase box's entry from inside the box's own
  // run, once the box is up.
  static void answer_box(const std::function<void(Gtk::Entry&)>& answer) {
    answer_box([answer](Gtk::Dialog&, Gtk::Entry& entry) { answer(entry); });
  }
  static void answer_box(const std::function<void(Gtk::Dialog&, Gtk::Entry&)>& answer) {
    run_later(100, [answer] {
      auto* box = dynamic_cast<Gtk::Dialog*>(find_window(kBoxTitle));
      ASSERT_NE(box, nullptr) << "no passphrase box";
      const std::vector<Gtk::Entry*> entries = find_all<Gtk::Entry>(*box);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_FALSE(entries[0]->get_visibility()) << "masked";
      entries[0]->grab_focus();
      answer(*box, *entries[0]);
    });
  }

  static void type_and_send(Gtk::Entry& entry, const std::string& passphrase) {
    type_text(entry, passphrase);
    send_key(entry, GDK_KEY_Return);
  }

  LuksDevices devices_;
  DeviceModelScope model_;
  ScopedTempDir temp_{"quorvin-luks-actions"};
  ScratchDir scratch_{"quorvin-luks-daemon"};
  const std::string record_ = scratch_ / "received";
  const std::string release_ = scratch_ / "release";
  CommandDoubles doubles_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<InProcessTray> tray_;
};

TEST_F(LuksActionsTest, APassphraseWithALineBreakIsRefusedBeforeAnythingIsSent) {
  start_stand_in_daemon();
  ASSERT_FALSE(HasFatalFailure());
  const std::shared_ptr<ombrix::Daemon> client = tray_->app.daemon;
  struct Case {
    std::string passphrase;
    bool pasted; // through the clipboard, as a copied passphrase arrives; else set on the entry
  };
  const std::vector<Case> cases = {
      {"s3cret it's $(id)\n", true},
      {"\ns3cret", true},
      {"s3cret\rrest|luks_lock|/dev/sdz3", false},
      {"s3cret \\ \"q\"\r\n", false},
      {"\xc3\xa9t\xc3\xa9\ns3cret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase);
    MessageBoxAnswerer boxes;
    std::string held;
    answer_box([&](Gtk::Entry& entry) {
      if (c.pasted) {
        Gtk::Clipboard::get()->set_text(c.passphrase);
        entry.paste_clipboard();
        const auto deadline = Clock::now() + 10s;
        while (entry.get_text() != c.passphrase && Clock::now() < deadline)
          settle(20);
      } else {
        entry.set_text(c.passphrase);
      }
      held = entry.get_text();
      send_key(entry, GDK_KEY_Return);
    });
    const std::string logged = log_of([&] { indicator().on_unlock(devices_.locked, *window_); });
    EXPECT_EQ(held, c.passphrase) << "the box held the line break";
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kLineBreakBox});
    EXPECT_EQ(commands_received(), std::vector<std::string>{}) << "nothing reached the daemon";
    EXPECT_TRUE(contains(logged, "E: luks_unlock: the passphrase holds a line break and is not sent"))
        << logged;
    EXPECT_FALSE(contains(logged, "s3cret")) << "the passphrase is never logged";
    EXPECT_EQ(indicator().device_list(), nullptr) << "dropped as after every unlock";
  }

  // The same client takes the next passphrase, and only that one arrives.
  MessageBoxAnswerer boxes;
  answer_box([](Gtk::Entry& entry) { type_and_send(entry, "s3cret it's $(id)"); });
  indicator().on_unlock(devices_.locked, *window_);
  EXPECT_EQ(tray_->app.daemon, client);
  EXPECT_FALSE(client->has_ended());
  EXPECT_EQ(commands_received(), std::vector<std::string>{"luks_unlock|/dev/sdz2|s3cret it's $(id)"});
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_TRUE(contains(boxes.texts()[0], "Failed to unlock\n\n" + kNoKey)) << boxes.texts()[0];
}

TEST_F(LuksActionsTest, APassphraseTooLongForOneLineIsRefusedBeforeAnythingIsSent) {
  start_stand_in_daemon();
  ASSERT_FALSE(HasFatalFailure());
  const std::shared_ptr<ombrix::Daemon> client = tray_->app.daemon;
  const std::string command = "luks_unlock|" + devices_.locked->device + "|";
  const size_t longest = ombrix::Daemon::kMaxCommandLength - command.size();
  const auto unlock_with = [&](const std::string& passphrase) {
    std::string held;
    answer_box([&](Gtk::Entry& entry) {
      entry.set_text(passphrase);
      held = entry.get_text();
      send_key(entry, GDK_KEY_Return);
    });
    const std::string logged = log_of([&] { indicator().on_unlock(devices_.locked, *window_); });
    EXPECT_EQ(held, passphrase) << "the box held the whole passphrase";
    EXPECT_FALSE(contains(logged, "xxxx")) << "the passphrase is never logged";
    return logged;
  };

  const std::string too_long = hostile_line_of_length(longest + 1);
  {
    MessageBoxAnswerer boxes;
    const std::string logged = unlock_with(too_long);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Failed to unlock\n\nA passphrase cannot be longer than " +
                                       std::to_string(longest) + " bytes."});
    EXPECT_EQ(commands_received(), std::vector<std::string>{}) << "nothing reached the daemon";
    EXPECT_TRUE(contains(logged, "E: luks_unlock: the passphrase is too long for the daemon and is not sent"))
        << logged;
    EXPECT_EQ(indicator().device_list(), nullptr) << "dropped as after every unlock";
  }

  // One byte less goes out whole, to the same client.
  const std::string fits = hostile_line_of_length(longest);
  MessageBoxAnswerer boxes;
  unlock_with(fits);
  EXPECT_EQ(tray_->app.daemon, client);
  EXPECT_FALSE(client->has_ended());
  EXPECT_EQ(commands_received(), std::vector<std::string>{command + fits});
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_TRUE(contains(boxes.texts()[0], "Failed to unlock\n\n" + kNoKey)) << boxes.texts()[0];
}

TEST_F(LuksActionsTest, ADaemonThatCannotBeStartedIsToldInTheBox) {
  // The program's directory for scripts is a regular file: no launcher can
  // be written below it.
  const std::string blocker = scratch_ / "it's $(id) \xc3\xa9";
  write_file(blocker, "");
  TempDirRestore restore;
  ombrix::process_helper::temp_dir = blocker;
  MessageBoxAnswerer boxes;
  indicator().on_unlock(devices_.locked, *window_);
  ASSERT_NE(tray_->app.daemon, nullptr);
  EXPECT_TRUE(tray_->app.daemon->has_ended());
  EXPECT_EQ(find_window(kBoxTitle), nullptr) << "no passphrase was asked for";
  ASSERT_EQ(boxes.texts().size(), 1u);
  const std::string text = boxes.texts()[0];
  EXPECT_EQ(
      text.rfind("Failed to unlock\n\nThe daemon could not be started: Not a directory: " + blocker + "/", 0),
      0u)
      << text;
  EXPECT_TRUE(contains(text, "/script.sh")) << text;
}

TEST_F(LuksActionsTest, LockRefusesSystemDevicesAndSendsNothing) {
  struct Case {
    std::string mount_point;
    std::string fstype;
  };
  const std::vector<Case> cases = {
      {"/", "ext4"}, {"/boot", "ext4"}, {"/boot/efi", "ext4"}, {"/home", "ext4"}, {"[SWAP]", "swap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount_point);
    LuksDevices machine;
    machine.mapping->fstype = c.fstype;
    add_mount_entry(machine.mapping, "/mnt/other");
    add_mount_entry(machine.mapping, c.mount_point);
    MessageBoxAnswerer boxes;
    indicator().on_lock(machine.mapping, *window_);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kSystemBox});
    EXPECT_EQ(tray_->app.daemon, nullptr) << "no daemon was even started";
    EXPECT_TRUE(doubles_.calls("udisksctl").empty()) << "nothing unmounted";
  }

  // Below /home is not the system's: it is unmounted and locked.
  start_stand_in_daemon();
  ASSERT_FALSE(HasFatalFailure());
  add_mount_entry(devices_.mapping, "/home/it's $(id)");
  MessageBoxAnswerer boxes;
  indicator().on_lock(devices_.mapping, *window_);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{});
  ASSERT_EQ(doubles_.calls("udisksctl").size(), 1u);
  EXPECT_EQ(doubles_.calls("udisksctl")[0].argv, (std::vector<std::string>{"unmount", "-b", "/dev/dm-90"}));
  EXPECT_EQ(commands_received(), std::vector<std::string>{"luks_lock|/dev/dm-90"});
}

TEST_F(LuksActionsTest, NothingToUnlockOrLockStartsNoDaemon) {
  const std::vector<std::pair<std::string, DevicePtr>> not_encrypted = {
      {"none", nullptr},
      {"a disk", devices_.disk},
      {"a plain partition", devices_.plain},
      {"an opened mapping", devices_.mapping},
      {"LUKS on a whole disk", add_device_record(*devices_.list, "sdy", "disk", "crypto_LUKS")},
  };
  for (const auto& [name, dev] : not_encrypted) {
    SCOPED_TRACE(name);
    MessageBoxAnswerer boxes;
    DevicePtr unlocked = devices_.mapping;
    const std::string logged = log_of([&] { unlocked = indicator().luks_unlock(dev); });
    EXPECT_EQ(unlocked, nullptr);
    EXPECT_EQ(logged, "E: luks_unlock: is_encrypted_partition(): false\n");
    EXPECT_EQ(find_window(kBoxTitle), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{});
    EXPECT_EQ(tray_->app.daemon, nullptr);
  }

  const std::vector<std::pair<std::string, DevicePtr>> no_target = {
      {"none", nullptr},
      {"a disk", devices_.disk},
      {"a plain partition", devices_.plain},
      {"a locked partition", devices_.locked},
  };
  for (const auto& [name, dev] : no_target) {
    SCOPED_TRACE(name);
    MessageBoxAnswerer boxes;
    bool locked = true;
    const std::string logged = log_of([&] { locked = indicator().luks_lock(dev); });
    EXPECT_FALSE(locked);
    EXPECT_EQ(logged, "");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{});
    EXPECT_EQ(tray_->app.daemon, nullptr);
  }

  // The unlock handler on a row that is no locked container does nothing
  // either, and leaves the list to be read again.
  MessageBoxAnswerer boxes;
  indicator().on_unlock(devices_.plain, *window_);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{});
  EXPECT_EQ(tray_->app.daemon, nullptr);
  EXPECT_EQ(indicator().device_list(), nullptr);
}

TEST_F(LuksActionsTest, NoSecondActionStartsWhileOneRuns) {
  start_stand_in_daemon(true);
  ASSERT_FALSE(HasFatalFailure());
  Quorvin& tray = indicator();
  // Every entry to a LUKS action: the log lines it wrote, and whether the
  // two functions answered nothing.
  struct Attempt {
    std::vector<std::string> logged;
    bool all_refused = false;
  };
  const auto try_every_action = [&] {
    Attempt attempt;
    attempt.logged = lines_of(log_of([&] {
      tray.on_unlock(devices_.locked, *window_);
      tray.on_lock(devices_.mapping, *window_);
      const bool unlocked = tray.luks_unlock(devices_.locked) != nullptr;
      const bool locked = tray.luks_lock(devices_.mapping);
      attempt.all_refused = !unlocked && !locked;
    }));
    return attempt;
  };
  const std::vector<std::string> refusals = {"E: on_unlock: another LUKS action is still running",
                                             "E: on_lock: another LUKS action is still running",
                                             "E: luks_unlock: another LUKS action is still running",
                                             "E: luks_lock: another LUKS action is still running"};
  MessageBoxAnswerer boxes;
  Attempt while_asking, while_waiting;
  std::unique_ptr<ExtraBoxCanceller> canceller;
  bool waited = false;

  // While the passphrase box is up.
  answer_box([&](Gtk::Dialog& box, Gtk::Entry& entry) {
    canceller = std::make_unique<ExtraBoxCanceller>(&box);
    while_asking = try_every_action();
    type_and_send(entry, "first");
  });
  // While the command waits for its answer (the wait runs events). The
  // answer is let go first, so that a second command let through would be
  // answered too and show up, rather than wait for ever.
  const auto deadline = Clock::now() + 10s;
  Glib::signal_timeout().connect(
      [&] {
        waited = !commands_received().empty() && tray_->app.daemon->is_waiting();
        if (!waited && Clock::now() < deadline)
          return true;
        write_file(release_, "");
        while_waiting = try_every_action();
        return false;
      },
      50);
  tray.on_unlock(devices_.locked, *window_);

  EXPECT_EQ(while_asking.logged, refusals);
  EXPECT_TRUE(while_asking.all_refused);
  EXPECT_TRUE(waited) << "the command was sent and waited for";
  EXPECT_EQ(while_waiting.logged, refusals);
  EXPECT_TRUE(while_waiting.all_refused);
  ASSERT_NE(canceller, nullptr);
  EXPECT_EQ(canceller->cancelled(), 0) << "no second passphrase box";
  EXPECT_EQ(commands_received(), std::vector<std::string>{"luks_unlock|/dev/sdz2|first"});
  ASSERT_EQ(boxes.texts().size(), 1u) << "only the first action's box";
  EXPECT_TRUE(contains(boxes.texts()[0], kNoKey)) << boxes.texts()[0];

  // Once it has ended, the next action runs.
  static_cast<void>(tray.luks_lock(devices_.mapping));
  EXPECT_EQ(commands_received(),
            (std::vector<std::string>{"luks_unlock|/dev/sdz2|first", "luks_lock|/dev/dm-90"}));
}

TEST_F(LuksActionsTest, AFloodOfLastWordsKeepsItsFirstLineInTheBox) {
  // pkexec (a double here) refuses, or the daemon refuses to start, and a
  // flood of two megabytes follows the reason.
  struct Case {
    std::string name;
    std::string first;
    CommandDoubles::Reply reply;
  };
  const std::string refusal = "Error executing command as another user: Not authorized";
  const std::string admin = "E: Not running as admin!";
  const std::string flood = hostile_lines_of_total(2000000, 120);
  std::string stray_errors;
  for (const std::string& line : lines_of(flood))
    stray_errors += "E: " + line + "\n";
  const std::vector<Case> cases = {
      {"pkexec's refusal",
       refusal,
       {.std_err = refusal + "\n" + flood, .exit_code = 127, .record_input = false}},
      {"the daemon's refusal", admin, {.std_out = admin + "\n" + stray_errors, .record_input = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles_.add("pkexec", c.reply);
    MessageBoxAnswerer boxes;
    const std::string logged = log_of([&] { indicator().on_unlock(devices_.locked, *window_); });
    EXPECT_EQ(find_window(kBoxTitle), nullptr) << "no passphrase was asked for";
    ASSERT_EQ(boxes.texts().size(), 1u);
    const std::string text = boxes.texts()[0];
    EXPECT_TRUE(text.starts_with("Failed to unlock\n\n" + c.first + "\n")) << text.substr(0, 300);
    EXPECT_TRUE(contains(text, "\n[Cut here: more than ") && text.ends_with(" bytes were written.]\n"))
        << text.substr(text.size() - std::min<size_t>(text.size(), 300));
    EXPECT_LT(text.size(), 8192u) << "the box shows the first lines only";
    const size_t log_line = logged.find("E: Failed to unlock: " + c.first + "\n");
    ASSERT_NE(log_line, std::string::npos) << "the log line begins alike";
    EXPECT_TRUE(contains(logged.substr(log_line), "[Cut here: more than 1048576 bytes were written.]"))
        << "and holds all that the client kept";
  }
}

} // namespace
} // namespace quorvin::test
