// Unlocking and locking LUKS containers through the privileged daemon.
//
// The daemon client is made on the first action (and again when the one
// before has ended); each action is one command and one answer, judged by
// re-reading the device, not by the answer's status. The passphrase goes
// only into the command line on the daemon's pipe.
#include "Quorvin.h"

#include "Main.h"
#include "SystemDeviceGuard.h"
#include "Utility/BoundedText.h"
#include "Utility/DaemonClient.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/OSDNotify.h"

#include <gtkmm/window.h>

namespace quorvin {

namespace logging = ombrix::logging;
using ombrix::gtk_helper::gtk_messagebox;

namespace {

constexpr int kNotifyMs = 2000;
// The most of a failure text that its box shows. The first lines say why;
// a daemon's last words can fill a megabyte, which a box takes minutes to
// lay out.
constexpr size_t kMaxBoxText = 4096;

// True while a LUKS action runs. Its passphrase box and its answer wait both
// run events, in which another action could start and its answer mix with
// this one's.
bool luks_action_running = false;

// Why the last action failed, for its box: the daemon's error output, or
// the reason the action refused to send anything.
std::string luks_failure_text;

class LuksActionScope {
public:
  LuksActionScope() { luks_action_running = true; }
  ~LuksActionScope() { luks_action_running = false; }
  LuksActionScope(const LuksActionScope&) = delete;
  LuksActionScope& operator=(const LuksActionScope&) = delete;
};

// False (logged) while another action runs.
bool may_start(const char* action) {
  if (!luks_action_running)
    return true;
  logging::log_error(std::string(action) + ": another LUKS action is still running");
  return false;
}

// A translated text with its one "%s" filled in.
std::string fill_in(const char* translated, const std::string& value) {
  return ombrix::misc::string_replace(translated, "%s", value, 1);
}

// The client, made if need be, once it has taken its key; none when it
// ended first (luks_failure_text then says why).
ombrix::Daemon* ready_daemon() {
  App->init_daemon();
  if (App->daemon->wait_until_ready())
    return App->daemon.get();
  luks_failure_text = App->daemon->get_std_err();
  return nullptr;
}

// Sends the command; luks_failure_text is what the daemon said on error.
void send_luks_command(ombrix::Daemon& daemon, const std::string& command) {
  daemon.send_command(command);
  luks_failure_text = daemon.get_std_err();
}

bool holds_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Why the passphrase cannot go out in `command`, which carries it last; ""
// when it can. One command is one line: a line break would end it early,
// and the rest would reach the daemon as a line without its key; a line
// longer than the daemon takes ends the daemon.
std::string passphrase_refusal(const std::string& passphrase, const std::string& command) {
  if (holds_line_break(passphrase)) {
    logging::log_error("luks_unlock: the passphrase holds a line break and is not sent");
    return _("A passphrase cannot hold a line break.");
  }
  if (command.size() > ombrix::Daemon::kMaxCommandLength) {
    logging::log_error("luks_unlock: the passphrase is too long for the daemon and is not sent");
    const size_t longest = ombrix::Daemon::kMaxCommandLength - (command.size() - passphrase.size());
    return fill_in(_("A passphrase cannot be longer than %s bytes."), std::to_string(longest));
  }
  return "";
}

// The listed device that is `target`: by UUID when it has one, else by path.
bool still_listed(const ombrix::DeviceList& list, const ombrix::Device& target) {
  for (const ombrix::DevicePtr& dev : list) {
    const bool same = target.uuid.empty() ? dev->device == target.device : dev->uuid == target.uuid;
    if (same)
      return true;
  }
  return false;
}

// The failure box; its text is logged too, and whole, as the daemon's error
// output is what a user reporting the failure needs.
void show_failure(const char* title, const std::string& text) {
  logging::log_error(std::string(title) + ": " + text);
  ombrix::BoundedText shown(kMaxBoxText);
  shown.append(text);
  gtk_messagebox(title, shown.text(), nullptr, true);
}

void notify(const std::string& title, const std::string& message) {
  ombrix::OSDNotify::notify_send(title, message, kNotifyMs, "normal", "info");
}

} // namespace

ombrix::DevicePtr Quorvin::luks_unlock(const ombrix::DevicePtr& dev_locked) {
  if (!dev_locked || !dev_locked->is_encrypted_partition()) {
    logging::log_error("luks_unlock: is_encrypted_partition(): false");
    return nullptr;
  }
  if (!may_start("luks_unlock"))
    return nullptr;
  LuksActionScope scope;
  luks_failure_text.clear();
  Gtk::Window parent;
  ombrix::Daemon* daemon = ready_daemon();
  if (daemon == nullptr)
    return nullptr;
  luks_failure_text = daemon->get_std_err();

  logging::log_debug("Prompting user for passphrase..");
  const std::optional<std::string> passphrase = ombrix::gtk_helper::gtk_inputbox(
      _("Encrypted Device"), fill_in(_("Enter passphrase to unlock '%s'"), dev_locked->device), &parent,
      true);
  if (!passphrase) {
    logging::log_debug("User cancelled the password prompt");
    return nullptr;
  }
  const std::string command = "luks_unlock|" + dev_locked->device + "|" + *passphrase;
  luks_failure_text = passphrase_refusal(*passphrase, command);
  if (!luks_failure_text.empty())
    return nullptr;
  send_luks_command(*daemon, command);

  ombrix::DevicePtr reread = dev_locked->query_changes(false);
  if (reread && reread->has_children())
    return reread->children->front();
  return nullptr;
}

bool Quorvin::luks_lock(const ombrix::DevicePtr& dev_unlocked) {
  if (!dev_unlocked)
    return false;
  ombrix::DevicePtr target;
  if (dev_unlocked->is_on_encrypted_partition())
    target = dev_unlocked;
  else if (dev_unlocked->is_encrypted_partition() && dev_unlocked->has_children())
    target = dev_unlocked->children->front();
  if (!target)
    return false;
  if (!may_start("luks_lock"))
    return false;
  LuksActionScope scope;
  luks_failure_text.clear();
  ombrix::Daemon* daemon = ready_daemon();
  if (daemon == nullptr)
    return false;
  send_luks_command(*daemon, "luks_lock|" + target->device);

  const ombrix::DeviceListPtr list = ombrix::Device::get_filesystems(false, true);
  // An empty list means the devices could not be read, not that the mapping
  // is gone.
  if (!list || list->empty()) {
    logging::log_error("luks_lock: the device list could not be read");
    luks_failure_text += std::string(_("The device list could not be read.")) + "\n";
    return false;
  }
  return !still_listed(*list, *target);
}

void Quorvin::on_unlock(const ombrix::DevicePtr& dev, Gtk::Window& /*window*/) {
  if (!may_start("on_unlock"))
    return;
  if (dev && dev->is_encrypted_partition()) {
    if (ombrix::DevicePtr mapping = luks_unlock(dev))
      notify(std::string(_("Unlocked")) + " " + dev->device, "/dev/mapper/" + mapping->mapped_name);
    else
      show_failure(_("Failed to unlock"), luks_failure_text);
  }
  drop_device_list();
}

void Quorvin::on_lock(const ombrix::DevicePtr& dev_row, Gtk::Window& window) {
  if (!dev_row || !may_start("on_lock"))
    return;
  if (is_system_device(*dev_row)) {
    gtk_messagebox(_("System Device!"), _("System devices cannot be unmounted"), nullptr, true);
    return;
  }
  ombrix::DevicePtr dev = dev_row;
  if (dev->mount_points && !dev->mount_points->empty()) {
    // A failed unmount has shown its own box; nothing goes to the daemon.
    if (!ombrix::Device::unmount_udisks(dev->device, &window))
      return;
    if (ombrix::DevicePtr reread = dev->query_changes(false))
      dev = reread;
  }
  if (dev->is_on_encrypted_partition()) {
    if (luks_lock(dev))
      notify(std::string(_("Locked")) + " " + dev->device, "");
    else
      show_failure(_("Failed to lock"), luks_failure_text);
  }
  drop_device_list();
}

} // namespace quorvin
