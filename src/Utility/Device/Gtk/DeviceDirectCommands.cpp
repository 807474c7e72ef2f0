// The device model's own actions that drive the system's tools directly,
// beside the udisks ones: opening and closing LUKS containers with
// cryptsetup, mounting with mount and unmounting with umount.
//
// Opening with a passphrase and closing run as root through the admin
// wrapper; the passphrase travels on cryptsetup's standard input only, never
// in a command, a script or a log line. Opening on the terminal, mounting and
// unmounting run with the program's own rights. Failures are log lines and,
// where a parent window is given, boxes; nothing here throws.
#include "Utility/Device/Device.h"

#include "Utility/ChildProcess.h"
#include "Utility/Device/MountsFile.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "Utility/TimeoutCounter.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>

namespace ombrix {

using file_system::shell_quote;
using logging::log_debug;
using logging::log_error;
using logging::log_msg;
using text::printf_text;

namespace {

// cryptsetup's exit code for a passphrase that opens no key slot.
constexpr int kWrongPassphraseStatus = 2 << 8;
constexpr const char* kDebugRule = "------------------";

// The open mapping of the container `kname` in a fresh enumeration, or none.
DevicePtr find_open_mapping(const std::string& kname) {
  if (kname.empty())
    return nullptr;
  for (const DevicePtr& dev : *Device::get_filesystems(false, true))
    if (dev->pkname == kname)
      return dev;
  return nullptr;
}

bool is_luks_fstype(const std::string& fstype) {
  return fstype.find("luks") != std::string::npos || fstype.find("crypt") != std::string::npos;
}

// `cryptsetup luksOpen [--key-file -] -- '<device>' '<mapping>'`.
std::string luks_open_command(const std::string& device, const std::string& mapping, bool key_on_stdin) {
  return std::string("cryptsetup luksOpen ") + (key_on_stdin ? "--key-file - " : "") + "-- " +
         shell_quote(device) + " " + shell_quote(mapping);
}

// cryptsetup asks on the terminal; a watchdog ends the program when nobody
// answers in time.
void open_on_terminal(const std::string& device, const std::string& mapping) {
  auto watchdog = TimeoutCounter::create();
  watchdog->kill_process_on_timeout("cryptsetup", Device::kTerminalPromptSeconds, true);
  const std::string command = luks_open_command(device, mapping, false);
  log_debug(command);
  const int status = std::system(command.c_str());
  (void)status; // the result is read from the fresh enumeration afterwards
  watchdog->stop();
  log_msg("");
}

// cryptsetup as root with the passphrase on its standard input; answers its
// standard error.
std::string open_with_passphrase(const std::string& device, const std::string& mapping,
                                 const std::string& passphrase) {
  const std::string command = luks_open_command(device, mapping, true);
  log_debug(command);
  process_helper::ScriptOptions options;
  options.as_admin = true;
  options.input = passphrase;
  const CommandResult result = process_helper::exec_script_sync(command, options);
  if (result.status == kWrongPassphraseStatus) {
    log_error(_("Wrong password"));
    log_error(_("Failed to unlock device"));
  }
  return result.std_err.value_or("");
}

// The passphrase typed into the masked box; none when the box was cancelled.
std::optional<std::string> ask_passphrase(const Device& luks_device, Gtk::Window* parent_window) {
  log_debug("Prompting user for passphrase..");
  return gtk_helper::gtk_inputbox(_("Encrypted Device"),
                                  printf_text(_("Enter passphrase to unlock '%s'"), luks_device.name.c_str()),
                                  parent_window, true);
}

// The device path and UUID of an argument that is either.
struct DeviceRef {
  std::string path;
  std::string uuid;
};

DeviceRef device_ref(const std::string& dev_name_or_uuid) {
  if (dev_name_or_uuid.starts_with("/dev"))
    return {dev_name_or_uuid, Device::get_uuid_by_name(dev_name_or_uuid)};
  return {Device::resolve_device_name("/dev/disk/by-uuid/" + dev_name_or_uuid), dev_name_or_uuid};
}

// The entry that makes a new mount unnecessary: at the directory, with
// options that contain the wanted ones.
MountEntryPtr matching_mount(const std::string& dev_name_or_uuid, const std::string& device_path,
                             const std::string& mount_point, const std::string& mount_options) {
  const MountEntryListPtr entries = Device::get_device_mount_points(dev_name_or_uuid);
  log_debug(kDebugRule);
  log_debug(printf_text("arg=%s, device=%s", dev_name_or_uuid.c_str(), device_path.c_str()));
  for (const MountEntryPtr& entry : *entries)
    log_debug(entry->mount_point);
  log_debug(kDebugRule);
  for (const MountEntryPtr& entry : *entries)
    if (entry->mount_point == mount_point && entry->mount_options.find(mount_options) != std::string::npos)
      return entry;
  return nullptr;
}

void report_already_mounted(const std::string& device_path, const MountEntry& entry) {
  std::string line = printf_text("%s is mounted at: %s", device_path.c_str(), entry.mount_point.c_str());
  if (!entry.mount_options.empty())
    line += printf_text(", options: %s", entry.mount_options.c_str());
  log_msg(line);
}

void report_mounted(const std::string& device_path, const std::string& mount_point,
                    const std::string& mount_options) {
  const DevicePtr cached = Device::get_device_by_name(device_path);
  const std::string shown = cached ? cached->get_device_name_with_parent() : device_path;
  const std::string options = mount_options.empty() ? "" : printf_text(" (%s)", mount_options.c_str());
  log_msg(printf_text("Mounted '%s'%s at '%s'", shown.c_str(), options.c_str(), mount_point.c_str()));
}

// What the mounts table lists at or below the directory, the latest mount first.
std::vector<std::string> mounts_at_or_below(const std::string& dir) {
  const std::optional<std::string> table = mounts_file::choose();
  if (!table)
    return {};
  return mounts_file::paths_at_or_below(file_system::file_read(*table).value_or(""), dir);
}

} // namespace

DevicePtr Device::luks_unlock(const DevicePtr& luks_device, const std::string& mapped_name,
                              const std::string& passphrase, Gtk::Window* parent_window,
                              std::string& out_message, std::string& out_details) {
  g_return_val_if_fail(luks_device != NULL, nullptr);

  if (!is_luks_fstype(luks_device->fstype)) {
    out_message = _("This device is not encrypted");
    out_details = _("Failed to unlock device");
    return nullptr;
  }
  if (DevicePtr open = find_open_mapping(luks_device->kname)) {
    out_message = _("Device is unlocked");
    out_details = printf_text(_("Unlocked device is mapped to '%s'"), open->mapped_name.c_str());
    return open;
  }

  const std::string mapping = mapped_name.empty() ? luks_device->kname + "_crypt" : mapped_name;
  std::string std_err;
  if (parent_window == nullptr && passphrase.empty()) {
    open_on_terminal(luks_device->device, mapping);
  } else {
    std::optional<std::string> secret = passphrase;
    if (passphrase.empty())
      secret = ask_passphrase(*luks_device, parent_window);
    if (!secret) {
      out_message = _("Failed to unlock device");
      out_details = _("User cancelled the password prompt");
      log_debug("Failed to unlock device");
      log_debug("User cancelled the password prompt");
      return nullptr;
    }
    if (!secret->empty())
      std_err = open_with_passphrase(luks_device->device, mapping, *secret);
  }

  DevicePtr opened = find_open_mapping(luks_device->kname);
  if (opened) {
    out_message = _("Unlocked successfully");
    out_details = printf_text(_("Unlocked device is mapped to '%s'"), opened->mapped_name.c_str());
  } else {
    out_message =
        std::string(_("Failed to unlock device")) + printf_text(" '%s'", luks_device->device.c_str());
    out_details = std_err;
  }
  if (parent_window != nullptr)
    gtk_helper::gtk_messagebox(out_message, out_details, parent_window, !opened);
  return opened;
}

bool Device::luks_lock(const std::string& kname, Gtk::Window* parent_window) {
  const std::string command = "cryptsetup luksClose -- " + shell_quote(kname);
  log_debug(command);
  process_helper::ScriptOptions options;
  options.as_admin = true;
  const CommandResult result = process_helper::exec_script_sync(command, options);
  log_msg(result.std_out.value_or(""));
  log_msg(result.std_err.value_or(""));
  if (result.status != 0 && parent_window != nullptr)
    gtk_helper::gtk_messagebox("Error", printf_text("Failed to lock device: %s", kname.c_str()),
                               parent_window, true);
  return result.status == 0;
}

bool Device::mount(const std::string& dev_name_or_uuid, const std::string& mount_point,
                   const std::string& mount_options, bool silent) {
  const DeviceRef ref = device_ref(dev_name_or_uuid);
  if (MountEntryPtr done = matching_mount(dev_name_or_uuid, ref.path, mount_point, mount_options)) {
    if (!silent)
      report_already_mounted(ref.path, *done);
    return true;
  }

  file_system::dir_create(mount_point);
  unmount(mount_point);

  std::string command = "mount ";
  if (!mount_options.empty())
    command += "-o " + shell_quote(mount_options) + " ";
  command += "-- " + shell_quote(ref.path) + " " + shell_quote(mount_point);
  const CommandResult result = process_helper::exec_sync(command);
  if (result.status != 0) {
    log_error(printf_text("Failed to mount device '%s' at mount point '%s'", ref.path.c_str(),
                          mount_point.c_str()));
    log_error(result.std_err.value_or(""));
    return false;
  }
  if (!silent)
    report_mounted(ref.path, mount_point, mount_options);
  return true;
}

std::string Device::automount(const std::string& dev_name_or_uuid, const std::string& mount_options,
                              const std::string& mount_prefix) {
  // The fresh enumeration comes first, so that a device path finds its UUID
  // even when the cache was empty or stale.
  const DeviceListPtr list = get_filesystems(false, true);
  const DeviceRef ref = device_ref(dev_name_or_uuid);
  // Without a UUID the mount point would be the prefix itself, and making
  // room there would unmount everything below it.
  if (ref.uuid.empty()) {
    log_error(printf_text(_("No file-system UUID for '%s'"), dev_name_or_uuid.c_str()));
    return "";
  }
  if (DevicePtr dev = find_device_in_list_by_uuid(*list, ref.uuid); dev && !dev->mount_points->empty())
    return dev->mount_points->front()->mount_point;

  const std::string mount_point = mount_prefix + "/" + ref.uuid;
  if (!file_system::dir_exists(mount_point) && g_mkdir_with_parents(mount_point.c_str(), 0755) != 0) {
    log_error(printf_text("%s: %s", g_strerror(errno), mount_point.c_str()));
    return "";
  }
  return mount(ref.uuid, mount_point, mount_options, false) ? mount_point : "";
}

bool Device::unmount(const std::string& mount_point) {
  std::vector<std::string> mounted = mounts_at_or_below(mount_point);
  if (mounted.empty())
    return true;
  log_debug(std::string(_("Unmounting from")) + printf_text(": '%s'", mount_point.c_str()));

  const CommandResult synced = run_child({"sync"});
  if (synced.status == -1) {
    log_error(synced.error);
    return false;
  }

  mounted.insert(mounted.begin(), {"umount", "--"});
  const CommandResult result = run_child(mounted);
  if (result.status != 0) {
    log_error(_("Failed to unmount"));
    log_error(result.std_err.value_or(result.error));
  }
  return mounts_at_or_below(mount_point).empty();
}

} // namespace ombrix
