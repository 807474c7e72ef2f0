// Opening and closing LUKS containers with cryptsetup, directly.
//
// Device-mapper is missing on the test machines, so a successful open is
// shown with a recording cryptsetup double run through a recording pkexec
// double: the double makes the mapping's /dev/mapper link and its lsblk row
// the way device-mapper and udev would, and records the bytes it got on its
// standard input. The failure path runs the real cryptsetup, through the
// real pkexec (with a home for root of its own), on a real LUKS container
// over a loop device. The boxes are real GTK dialogs, answered from inside
// their modal runs.
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "Utility/Gtk/CustomMessageDialog.h"
#include "Utility/Logging.h"
#include "support/DeviceFixtures.h"
#include "support/GtkDriver.h"
#include "support/LoopDevice.h"
#include "support/Observe.h"
#include "support/PrivateRootPkexec.h"
#include "support/ScopedTempDir.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <memory>

using namespace quorvin::test;
using ombrix::Device;
using ombrix::DevicePtr;
namespace fs = ombrix::file_system;

namespace {

// This row stands for the opened mapping in lsblk's pairs format. PKNAME ties it to its container
// sdz9, and KNAME dm-7 matches the ../dm-7 target of the link that the cryptsetup double makes. It
// ends in a newline because it is appended to the rows of the recorded machine.
constexpr const char* kOpenedRow =
    "NAME=\"sdz9_crypt\" KNAME=\"dm-7\" LABEL=\"\" UUID=\"7777-open\" TYPE=\"crypt\" FSTYPE=\"ext4\" "
    "SIZE=\"1000000\" MOUNTPOINT=\"\" MODEL=\"\" RO=\"0\" HOTPLUG=\"0\" PKNAME=\"sdz9\" VENDOR=\"\" "
    "SERIAL=\"\" REV=\"\"\n";

// Everything one luks_unlock call gives back. The result is null when no mapping was found, the
// two texts are its out parameters, and console holds what it printed to standard output
// meanwhile.
struct Outcome {
  DevicePtr result;
  std::string message;
  std::string details;
  std::string console;
};

// What a box showed before the test answered it.
struct SeenBox {
  bool shown = false;
  std::string text;
  std::string icon;
};

// Answers every message box that opens until the object goes, recording
// the last one; so a box that should not open cannot hang the test either.
class MessageBoxAnswerer {
public:
  // The timer callback holds its own reference to the record, so it never reaches through this
  // object. Main loop timers also run inside a dialog's modal run, which is how a box gets
  // answered while the tested call is still blocked in it.
  MessageBoxAnswerer() : seen_(std::make_shared<SeenBox>()) {
    auto seen = seen_;
    poll_ = Glib::signal_timeout().connect(
        [seen] {
          // A box that has no OK button is passed over and looked at again on the next tick, 50 ms
          // later.
          if (auto* box = find_toplevel<ombrix::CustomMessageDialog>(); box != nullptr && box->ok_button()) {
            seen->shown = true;
            seen->text = box->message_label().get_text();
            seen->icon = stock_of(box->message_icon());
            // The click comes last because it ends the box's modal run; text and icon have to be
            // read while the box is still up.
            box->ok_button()->clicked();
          }
          // Returning true keeps the timer going, so a second box is answered as well and
          // overwrites the text and icon of the first.
          return true;
        },
        50);
  }
  // Without this the timer would outlive the object and go on clicking away boxes that belong to a
  // later block or test.
  ~MessageBoxAnswerer() { poll_.disconnect(); }
  const SeenBox& seen() const { return *seen_; }

private:
  std::shared_ptr<SeenBox> seen_;
  sigc::connection poll_;
};

// What the passphrase box showed.
struct SeenPrompt {
  bool shown = false;
  std::string text;
  bool masked = false;
};

// Answers the passphrase box once it is open: types `typed` and presses
// Return, or presses Cancel when there is nothing to type.
void answer_passphrase_box(const std::optional<std::string>& typed, SeenPrompt& seen) {
  // Call this before the unlock, which blocks until the box is answered. The typed text is copied
  // into the callback, but the record is held by reference and must outlive the unlock call.
  run_later(50, [typed, &seen] {
    auto* dialog = dynamic_cast<Gtk::Dialog*>(find_window("Encrypted Device"));
    ASSERT_NE(dialog, nullptr);
    seen.shown = true;
    for (Gtk::Label* label : find_all<Gtk::Label>(*dialog))
      if (label->get_text().find("passphrase") != std::string::npos)
        seen.text = label->get_text();
    auto entries = find_all<Gtk::Entry>(*dialog);
    ASSERT_EQ(entries.size(), 1u);
    // A GTK entry with visibility off shows placeholder characters instead of the text, so "not
    // visible" means masked.
    seen.masked = !entries[0]->get_visibility();
    // No value and an empty value differ: nullopt presses Cancel, while "" types nothing and still
    // presses Return.
    if (!typed) {
      auto* cancel = dynamic_cast<Gtk::Button*>(find_button(*dialog, "Cancel"));
      ASSERT_NE(cancel, nullptr);
      cancel->clicked();
      return;
    }
    entries[0]->grab_focus();
    type_text(*entries[0], *typed);
    send_key(*entries[0], GDK_KEY_Return);
  });
}

// The recorded machine, with pkexec passing its standard input on and a
// cryptsetup that records what it got.
class DeviceLuksCommandsTest : public testing::Test {
protected:
  // The doubles work together through files in state_. lsblk prints the recorded machine and adds
  // the mapping's row once the file "opened" exists, and the cryptsetup double creates that file.
  // An unlock can therefore list devices before and after the open and see the change. Tests that
  // need a failure replace the cryptsetup double afterwards.
  void SetUp() override {
    write_file(state_ / "opened-row", kOpenedRow);
    CommandDoubles::Reply lsblk;
    lsblk.std_out = device_fixture("lsblk-newer.txt");
    // The file is tested each time lsblk runs, not when the double is set up, so one double
    // answers for both the closed and the opened state.
    lsblk.body = "cat \"$records/out\"\nif [ -e " + fs::shell_quote(state_ / "opened") + " ]; then cat " +
                 fs::shell_quote(state_ / "opened-row") + "; fi";
    machine_.doubles.add("lsblk", lsblk);
    CommandDoubles::Reply pass_on;
    // The pkexec double must leave its standard input unread, or the passphrase would be used up
    // before cryptsetup, which inherits that input, could read it.
    pass_on.record_input = false;
    // The quoted form hands on each argument as one word, so a mapping name with blanks arrives
    // whole.
    pass_on.body = "\"$@\"";
    machine_.doubles.add("pkexec", pass_on);
    cryptsetup_opens();
  }

  // cryptsetup opens the container: the link /dev/mapper/<last argument>
  // and the mapping's lsblk row appear.
  void cryptsetup_opens() {
    // "${@: -1}" is the last argument in bash, the mapping name. For sdz9_crypt this makes the
    // link mapper/sdz9_crypt to ../dm-7 below Device::dev_root, and the touch then makes lsblk
    // list the row.
    CommandDoubles::Reply opens;
    opens.body = "ln -s ../dm-7 " + fs::shell_quote(Device::dev_root + "/mapper") + "/\"${@: -1}\"\ntouch " +
                 fs::shell_quote(state_ / "opened");
    machine_.doubles.add("cryptsetup", opens);
  }

  // Replaces the opening double. It makes neither the link nor the "opened" file, so the device
  // list shows no new mapping after the run.
  void cryptsetup_fails(int exit_code, const std::string& std_err) {
    machine_.doubles.add("cryptsetup", {.std_err = std_err, .exit_code = exit_code});
  }

  // Builds a record by hand instead of reading it from lsblk. The kname matters: with no mapping
  // name given, the tests expect the mapping to be called after it, as in sdz9 and sdz9_crypt.
  static DevicePtr record(const std::string& kname, const std::string& fstype) {
    DevicePtr dev = Device::create();
    dev->device = "/dev/" + kname;
    dev->name = kname;
    dev->kname = kname;
    dev->fstype = fstype;
    return dev;
  }

  // A LUKS container that no mapping is open for.
  static DevicePtr closed_container() { return record("sdz9", "luks"); }

  // Runs luks_unlock with debug output switched on, so that the "D:" lines land in the captured
  // console, and puts the flag back afterwards for the tests that follow.
  Outcome unlock(const DevicePtr& dev, const std::string& mapped_name, const std::string& passphrase,
                 Gtk::Window* window = nullptr) {
    Outcome outcome;
    const bool saved = ombrix::logging::log_debug_to_console;
    ombrix::logging::log_debug_to_console = true;
    outcome.console = stdout_of([&] {
      outcome.result =
          Device::luks_unlock(dev, mapped_name, passphrase, window, outcome.message, outcome.details);
    });
    ombrix::logging::log_debug_to_console = saved;
    return outcome;
  }

  // Every file the runs left in the scripts' directory, as one text.
  std::string scripts_text() const {
    // An entry that cannot be read adds nothing to the text instead of failing the test.
    std::string text;
    for (const std::string& name : fs::dir_list_names(tmp_.path()))
      text += read_file(tmp_ / name).value_or("");
    return text;
  }

  // Takes back both traces of an open. If "opened" stayed, lsblk would still list a mapping on
  // sdz9 and the next unlock would find the container open already; if the link stayed, ln could
  // not make it again.
  void reset_mapping(const std::string& mapping) {
    fs::file_delete(Device::dev_root + "/mapper/" + mapping);
    fs::file_delete(state_ / "opened");
  }

  SampleMachine machine_;
  ScopedTempDir tmp_;
  // Kept apart from tmp_, so that the state files do not turn up in scripts_text().
  ScratchDir state_{"quorvin-luks-state"};
};

TEST_F(DeviceLuksCommandsTest, NotEncryptedAndAlreadyOpenRunNothing) {
  Outcome not_encrypted = unlock(record("sda1", "ext4"), "", "secret");
  EXPECT_EQ(not_encrypted.result, nullptr);
  EXPECT_EQ(not_encrypted.message, "This device is not encrypted");
  EXPECT_EQ(not_encrypted.details, "Failed to unlock device");

  // The recorded machine's sda2 is open as sda2_crypt (dm-0).
  Outcome open = unlock(record("sda2", "crypto_luks"), "", "secret");
  ASSERT_NE(open.result, nullptr);
  // The result is the record of the mapping, dm-0, not that of the container passed in.
  EXPECT_EQ(open.result->kname, "dm-0");
  EXPECT_EQ(open.message, "Device is unlocked");
  EXPECT_EQ(open.details, "Unlocked device is mapped to 'sda2_crypt'");

  // Checked after both calls, so it covers the refused device and the open one together.
  EXPECT_TRUE(machine_.doubles.calls("cryptsetup").empty());
  EXPECT_TRUE(machine_.doubles.calls("pkexec").empty());
}

TEST_F(DeviceLuksCommandsTest, PassphraseReachesCryptsetupOnStandardInputByteForByte) {
  std::vector<std::string> passphrases = hostile_texts();
  // These cover input that is easily changed on the way: newlines that line-wise reading would
  // drop, outer blanks, texts that look like options, printf formats, backslash sequences that
  // must stay literal, and 4096 bytes in one piece.
  passphrases.insert(passphrases.end(), {"trailing newline\n", "\n", " lead and trail ", "-", "--key-file=x",
                                         "%s%n%x", "\\n\\0\\x41", std::string(4096, 'k')});
  for (const std::string& passphrase : passphrases) {
    SCOPED_TRACE(passphrase);
    Outcome outcome = unlock(closed_container(), "", passphrase);
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->kname, "dm-7");
    EXPECT_EQ(outcome.message, "Unlocked successfully");
    EXPECT_EQ(outcome.details, "Unlocked device is mapped to 'sdz9_crypt'");

    // The recorded calls pile up over the loop, so the last one belongs to this passphrase.
    auto calls = machine_.doubles.calls("cryptsetup");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().input, passphrase);
    // "--key-file -" has cryptsetup read the key from standard input, where a newline does not end
    // it. "--" ends the options, so a name that begins with a dash remains a name.
    const std::vector<std::string> argv = {"luksOpen", "--key-file", "-", "--", "/dev/sdz9", "sdz9_crypt"};
    EXPECT_EQ(calls.back().argv, argv);
    EXPECT_EQ(machine_.doubles.calls("pkexec").size(), calls.size()) << "run as root, through pkexec";
    // The log shows the command with its shell quotes, while the argv above holds the bare words.
    EXPECT_TRUE(outcome.console.find("D: cryptsetup luksOpen --key-file - -- '/dev/sdz9' 'sdz9_crypt'") !=
                std::string::npos)
        << outcome.console;
    // One-character passphrases are left out because they occur in the output anyway: "-" is part
    // of the logged command and "\n" ends its line.
    if (passphrase.size() > 1) {
      EXPECT_EQ(outcome.console.find(passphrase), std::string::npos) << "never logged";
      EXPECT_EQ(scripts_text().find(passphrase), std::string::npos) << "never in a script";
    }
    reset_mapping("sdz9_crypt");
  }
}

TEST_F(DeviceLuksCommandsTest, AMappingNameIsOneArgumentWhateverItHolds) {
  for (const std::string& mapping : hostile_texts()) {
    if (mapping.find('/') != std::string::npos)
      continue; // no name under /dev/mapper holds one
    SCOPED_TRACE(mapping);
    Outcome outcome = unlock(closed_container(), mapping, "secret");
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.details, "Unlocked device is mapped to '" + mapping + "'");
    auto calls = machine_.doubles.calls("cryptsetup");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argv.back(), mapping);
    // The six are luksOpen, --key-file, -, --, the device and the mapping name. A name split at
    // its blanks would give more.
    EXPECT_EQ(calls.back().argv.size(), 6u);
    reset_mapping(mapping);
  }
  // A name such as $(touch X), if run as shell code, would create a file; neither of these may
  // exist.
  EXPECT_FALSE(fs::file_or_dir_exists(tmp_ / "pwned"));
  EXPECT_FALSE(fs::file_or_dir_exists(tmp_ / "X"));
}

TEST_F(DeviceLuksCommandsTest, AWrongPassphraseLogsBothErrorLinesAndFindsNoMapping) {
  // Exit code 2 is how cryptsetup reports a passphrase that fits no key, and it brings the extra
  // "Wrong password" line. The second half uses exit code 1 to show that other failures go without
  // it.
  cryptsetup_fails(2, "No key available with this passphrase.\n");
  Outcome outcome = unlock(closed_container(), "", "wrong");
  EXPECT_EQ(outcome.result, nullptr);
  EXPECT_EQ(outcome.message, "Failed to unlock device '/dev/sdz9'");
  EXPECT_EQ(outcome.details, "No key available with this passphrase.\n");
  EXPECT_NE(outcome.console.find("E: Wrong password\nE: Failed to unlock device\n"), std::string::npos)
      << outcome.console;

  // Any other failure: no "Wrong password", the tool's error as the details.
  cryptsetup_fails(1, "Cannot initialize device-mapper.\n");
  Outcome other = unlock(closed_container(), "x_crypt", "wrong");
  EXPECT_EQ(other.result, nullptr);
  EXPECT_EQ(other.details, "Cannot initialize device-mapper.\n");
  EXPECT_EQ(other.console.find("Wrong password"), std::string::npos) << other.console;
}

TEST_F(DeviceLuksCommandsTest, CancelledBoxEndsWithoutABoxOrACommand) {
  QUORVIN_REQUIRE_GTK();
  Gtk::Window window;
  SeenPrompt prompt;
  MessageBoxAnswerer boxes;
  answer_passphrase_box(std::nullopt, prompt);
  // An empty passphrase together with a window is what makes luks_unlock ask the user.
  Outcome outcome = unlock(closed_container(), "", "", &window);
  EXPECT_TRUE(prompt.shown);
  EXPECT_EQ(prompt.text, "Enter passphrase to unlock 'sdz9'");
  EXPECT_TRUE(prompt.masked);
  EXPECT_EQ(outcome.result, nullptr);
  EXPECT_EQ(outcome.message, "Failed to unlock device");
  EXPECT_EQ(outcome.details, "User cancelled the password prompt");
  EXPECT_NE(outcome.console.find("D: Prompting user for passphrase..\n"), std::string::npos);
  EXPECT_NE(outcome.console.find("D: Failed to unlock device\nD: User cancelled the password prompt\n"),
            std::string::npos)
      << outcome.console;
  EXPECT_FALSE(boxes.seen().shown);
  EXPECT_TRUE(machine_.doubles.calls("cryptsetup").empty());
}

TEST_F(DeviceLuksCommandsTest, TypedPassphraseOpensAndAnEmptyOneRunsNothing) {
  QUORVIN_REQUIRE_GTK();
  Gtk::Window window;
  {
    // Each block has its own prompt record and answerer, so nothing seen in the first can satisfy
    // a check in the second.
    SeenPrompt prompt;
    MessageBoxAnswerer boxes;
    answer_passphrase_box("it's $(touch pwned) \\ \xc3\xa9", prompt);
    Outcome outcome = unlock(closed_container(), "", "", &window);
    ASSERT_NE(outcome.result, nullptr);
    // \xc3\xa9 is one accented letter in UTF-8; both of its bytes must arrive, next to the quote,
    // the backslash and the unexpanded $(...).
    EXPECT_EQ(machine_.doubles.calls("cryptsetup").back().input, "it's $(touch pwned) \\ \xc3\xa9");
    EXPECT_TRUE(boxes.seen().shown);
    EXPECT_EQ(boxes.seen().text, "Unlocked successfully\n\nUnlocked device is mapped to 'sdz9_crypt'");
    EXPECT_EQ(boxes.seen().icon, "gtk-dialog-info");
    // Needed before the second block: with the mapping still listed, the container would count as
    // unlocked and no passphrase box would open.
    reset_mapping("sdz9_crypt");
  }
  {
    SeenPrompt prompt;
    MessageBoxAnswerer boxes;
    answer_passphrase_box("", prompt);
    Outcome outcome = unlock(closed_container(), "", "", &window);
    EXPECT_EQ(outcome.result, nullptr);
    EXPECT_EQ(outcome.message, "Failed to unlock device '/dev/sdz9'");
    EXPECT_EQ(outcome.details, "");
    EXPECT_TRUE(boxes.seen().shown);
    // The box joins message and details with a blank line, so empty details leave the text ending
    // in two newlines.
    EXPECT_EQ(boxes.seen().text, "Failed to unlock device '/dev/sdz9'\n\n");
    EXPECT_EQ(boxes.seen().icon, "gtk-dialog-error");
    // The count runs over the whole test: the one call is that of the first block.
    EXPECT_EQ(machine_.doubles.calls("cryptsetup").size(), 1u) << "the empty answer ran nothing";
  }
}

TEST_F(DeviceLuksCommandsTest, GivenPassphraseWithAWindowShowsTheFailureBox) {
  QUORVIN_REQUIRE_GTK();
  Gtk::Window window;
  cryptsetup_fails(2, "No key available with this passphrase.\n");
  MessageBoxAnswerer boxes;
  Outcome outcome = unlock(closed_container(), "", "wrong", &window);
  EXPECT_EQ(outcome.result, nullptr);
  EXPECT_TRUE(boxes.seen().shown);
  EXPECT_EQ(boxes.seen().text,
            "Failed to unlock device '/dev/sdz9'\n\nNo key available with this passphrase.\n");
  EXPECT_EQ(boxes.seen().icon, "gtk-dialog-error");
  EXPECT_EQ(find_window("Encrypted Device"), nullptr) << "a given passphrase is not asked for";
}

TEST_F(DeviceLuksCommandsTest, LockClosesAsRootAndPrintsBothOutputs) {
  machine_.doubles.add("cryptsetup", {.std_out = "closed out", .std_err = "closed err"});
  std::string console;
  for (const std::string& kname : hostile_texts()) {
    SCOPED_TRACE(kname);
    console = stdout_of([&] { EXPECT_TRUE(Device::luks_lock(kname, nullptr)); });
    // As with opening, "--" keeps a name that begins with a dash from being read as an option.
    EXPECT_EQ(machine_.doubles.calls("cryptsetup").back().argv,
              (std::vector<std::string>{"luksClose", "--", kname}));
    // Standard output comes first, then standard error, each with one newline added.
    EXPECT_EQ(console, "closed out\nclosed err\n");
  }
  // Counted before the failing run below, which adds a pkexec call of its own.
  EXPECT_EQ(machine_.doubles.calls("pkexec").size(), hostile_texts().size());

  cryptsetup_fails(4, "");
  console = stdout_of([&] { EXPECT_FALSE(Device::luks_lock("dm-7", nullptr)); });
  EXPECT_EQ(console, "\n\n") << "both outputs are printed, also when empty";
}

TEST_F(DeviceLuksCommandsTest, LockFailureWithAWindowShowsTheErrorBox) {
  QUORVIN_REQUIRE_GTK();
  cryptsetup_fails(4, "");
  Gtk::Window window;
  MessageBoxAnswerer boxes;
  // The same failure as with a null window in the test before, but here it has to reach the user
  // as a box.
  EXPECT_FALSE(Device::luks_lock("dm-7", &window));
  EXPECT_TRUE(boxes.seen().shown);
  EXPECT_EQ(boxes.seen().text, "Error\n\nFailed to lock device: dm-7");
  EXPECT_EQ(boxes.seen().icon, "gtk-dialog-error");
}

// ---- the real cryptsetup on a real container ---------------------------------

// pkexec runs with a private home for root (support/PrivateRootPkexec.h):
// the machine's /root is never written, and the test sees that nothing was
// left in root's home.
TEST(DeviceLuksRealTest, AWrongPassphraseFailsWithTheToolsOwnError) {
  // The requirements come first, so that a machine lacking one skips before any loop device is
  // made.
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_UDEV();
  QUORVIN_REQUIRE_LOOP_DEVICES();
  QUORVIN_REQUIRE_SYSTEM_BUS();
  QUORVIN_REQUIRE_COMMAND("pkexec");
  QUORVIN_REQUIRE_COMMAND("cryptsetup");
  CommandDoubles doubles;
  PrivateRootPkexec pkexec(doubles);
  QUORVIN_SKIP_UNLESS(pkexec.missing());
  doubles.activate();
  DeviceModelScope scope;
  ScopedTempDir tmp;
  std::string why;
  // The container is made with a different passphrase from the one tried below.
  std::unique_ptr<LoopDevice> loop = make_luks_loop("right passphrase", &why);
  ASSERT_TRUE(loop) << why;

  DevicePtr container =
      Device::find_device_in_list_by_name(*Device::get_filesystems(false, true), loop->path());
  ASSERT_NE(container, nullptr);
  // luks_unlock turns away a device that is not encrypted before it runs anything, so the record
  // must carry the LUKS type for the real tool to be reached.
  ASSERT_EQ(container->fstype, "luks");
  std::string message;
  std::string details;
  const std::string console = stdout_of([&] {
    EXPECT_EQ(Device::luks_unlock(container, "", "wrong passphrase", nullptr, message, details), nullptr);
  });
  EXPECT_EQ(message, "Failed to unlock device '" + loop->path() + "'");
  // With no device-mapper the tool stops with an error that names it, and that text has to show up
  // in the details.
  EXPECT_NE(details.find("device-mapper"), std::string::npos) << details;
  EXPECT_EQ(console.find("wrong passphrase"), std::string::npos) << console;
  EXPECT_EQ(pkexec.homes_left(), std::vector<std::string>{""}) << "one run as root, nothing left in its home";
}

} // namespace
