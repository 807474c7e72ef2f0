// Mounting, unmounting and attaching images through udisksctl, as the user
// who runs the program. The device path or image path is handed to udisksctl
// as one argument, whatever it holds; the command is logged in its shell form.
#include "Utility/Device/Device.h"

#include "Utility/ChildProcess.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

namespace ombrix {

namespace {

using file_system::shell_quote;

// Runs `udisksctl <action> -b <device>` with its output on our own streams;
// on failure shows `failure_text` in an error box when there is a window.
// True when udisksctl ended with status 0.
bool run_udisksctl_on_block_device(const std::string& action, const std::string& device,
                                   const std::string& failure_text, Gtk::Window* parent_window) {
  logging::log_debug("udisksctl " + action + " -b " + shell_quote(device));
  const CommandResult result = run_child({"udisksctl", action, "-b", device}, {.capture = false});
  if (result.status == -1)
    logging::log_error(result.error);
  if (result.status != 0 && parent_window != nullptr)
    gtk_helper::gtk_messagebox("Error", failure_text, parent_window, true);
  return result.status == 0;
}

bool listed_in_mounts_file(const std::string& dev_name) {
  const DeviceListPtr mounted = Device::get_mounted_filesystems_using_mtab();
  return Device::find_device_in_list_by_name(*mounted, dev_name) != nullptr;
}

// udisksctl reports "Mapped file <image> as <device>." The device follows the
// last " as ", since the image path may hold " as " itself.
std::optional<std::string> loop_device_in(const std::string& output) {
  const size_t at = output.rfind(" as ");
  if (at == std::string::npos)
    return std::nullopt;
  return misc::strip(misc::string_replace(output.substr(at + 4), ".", ""));
}

} // namespace

bool Device::automount_udisks(const std::string& dev_name, Gtk::Window* parent_window) {
  if (dev_name.empty()) {
    logging::log_error(_("Device name is empty!"));
    return false;
  }
  if (listed_in_mounts_file(dev_name))
    return true;
  return run_udisksctl_on_block_device(
      "mount", dev_name, text::printf_text("Failed to mount: %s", dev_name.c_str()), parent_window);
}

bool Device::unmount_udisks(const std::string& dev_name_or_uuid, Gtk::Window* parent_window) {
  if (dev_name_or_uuid.empty()) {
    logging::log_error(_("Device name is empty!"));
    return false;
  }
  return run_udisksctl_on_block_device("unmount", dev_name_or_uuid,
                                       text::printf_text("Failed to unmount: %s", dev_name_or_uuid.c_str()),
                                       parent_window);
}

DevicePtr Device::automount_udisks_iso(const std::string& iso_file_path, Gtk::Window* /*parent_window*/) {
  if (!file_system::file_exists(iso_file_path)) {
    logging::log_error(text::printf_text("%s: %s", _("Could not find file"), iso_file_path.c_str()));
    return nullptr;
  }
  const std::string cmd = "udisksctl loop-setup -r -f " + shell_quote(iso_file_path);
  logging::log_debug(cmd);
  const CommandResult result = process_helper::exec_sync(cmd);
  if (result.status != 0)
    return nullptr;
  const std::string output = result.std_out.value_or("");
  logging::log_msg(output);
  const std::optional<std::string> loop_device = loop_device_in(output);
  if (!loop_device) {
    logging::log_error("Could not determine loop device");
    return nullptr;
  }
  logging::log_msg(text::printf_text("loop_device: %s", loop_device->c_str()));
  // The enumeration replaces the device cache, where the lookup finds the device.
  get_filesystems(false, true);
  return get_device_by_name(*loop_device);
}

} // namespace ombrix
