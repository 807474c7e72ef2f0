// What the rows of the device submenus do: open a device's folder, mount,
// unmount, show its usage, eject a disk and attach an ISO image.
//
// Mounting, unmounting and attaching go through udisks as the user; their
// failures come up as boxes over the submenu's hidden window and end the
// action without a notification, leaving the device list as it was. An
// action that changed the machine drops the list, so the next submenu reads
// the devices again.
#include "Quorvin.h"

#include "SystemDeviceGuard.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Gtk/FileChoosers.h"
#include "Utility/Launchers.h"
#include "Utility/OSDNotify.h"

namespace quorvin {

using ombrix::Device;
using ombrix::DevicePtr;
namespace gtk_helper = ombrix::gtk_helper;

namespace {

void notify(const std::string& title, const std::string& body) {
  ombrix::OSDNotify::notify_send(title, body, 2000, "normal", "info");
}

// "<label>: <path>", the title of most notifications.
std::string titled(const char* label, const std::string& path) {
  return std::string(label) + ": " + path;
}

bool is_mounted(const Device& dev) {
  return !dev.mount_points->empty();
}

const std::string& first_mount_point(const Device& dev) {
  return dev.mount_points->front()->mount_point;
}

void open_folder(const std::string& dir) {
  ombrix::system::exo_open_folder(dir, true);
}

// Mounts the device through udisks and re-reads it; false when the mount
// failed (its box has been shown).
bool mount_and_reread(DevicePtr& dev, Gtk::Window& window) {
  if (!Device::automount_udisks(dev->device, &window))
    return false;
  if (DevicePtr fresh = dev->query_changes(false))
    dev = fresh;
  return true;
}

// The device whose mounts tell where an attached image is: the loop device
// itself, or on a hybrid image its first iso9660 partition.
DevicePtr image_file_system(const DevicePtr& loop) {
  if (!loop->has_children())
    return loop;
  const std::string kname = loop->device.starts_with("/dev/") ? loop->device.substr(5) : loop->device;
  for (const DevicePtr& dev : *Device::get_block_devices_using_lsblk(""))
    if (dev->pkname == kname && dev->fstype == "iso9660")
      return dev;
  return loop;
}

} // namespace

void Quorvin::on_open(const DevicePtr& dev, Gtk::Window& window) {
  if (dev->fstype == "swap") {
    gtk_helper::gtk_messagebox(_("Swap Device!"), _("Swap devices cannot be opened in file manager"), nullptr,
                               true);
    return;
  }
  DevicePtr target = dev;
  if (target->is_encrypted_partition()) {
    // None: the prompt was cancelled or the unlock failed, which it reported itself.
    target = luks_unlock(target);
    if (!target)
      return;
  }
  if (!is_mounted(*target) && !mount_and_reread(target, window))
    return;
  if (is_mounted(*target))
    open_folder(first_mount_point(*target));
  drop_device_list();
}

void Quorvin::on_mount(const DevicePtr& dev, Gtk::Window& window) {
  if (is_mounted(*dev)) {
    notify(titled(_("Is Mounted"), dev->device), first_mount_point(*dev));
  } else {
    DevicePtr target = dev;
    if (!mount_and_reread(target, window))
      return;
    if (is_mounted(*target))
      notify(titled(_("Mounted"), target->device), first_mount_point(*target));
  }
  drop_device_list();
}

void Quorvin::on_unmount(const DevicePtr& dev, Gtk::Window& window) {
  if (is_system_device(*dev)) {
    gtk_helper::gtk_messagebox(_("System Device!"), _("System devices cannot be unmounted"), nullptr, true);
    return;
  }
  if (is_mounted(*dev)) {
    if (!Device::unmount_udisks(dev->device, &window))
      return;
    notify(std::string(_("Unmounted")) + " " + dev->device, "");
  } else {
    notify(titled(_("Not mounted"), dev->device), "");
  }
  drop_device_list();
}

void Quorvin::on_usage(const DevicePtr& dev, Gtk::Window& /*window*/) {
  open_baobab(dev);
}

void Quorvin::open_baobab(const DevicePtr& dev) {
  if (dev->used_bytes <= 0 || !is_mounted(*dev))
    return;
  // The analyser runs as root on its own; the tray goes on answering
  // meanwhile, and its outcome is not looked at.
  ombrix::system::launch_as_admin({"baobab", first_mount_point(*dev)});
}

void Quorvin::on_eject(const DevicePtr& dev, Gtk::Window& window) {
  for (const DevicePtr& child : *dev->children) {
    if (is_mounted(*child) && !Device::unmount_udisks(child->device, &window))
      return;
  }
  notify(titled(_("Unmounted"), dev->device),
         std::string(_("Disk can be safely removed")) + "\n" + dev->description_simple());
  drop_device_list();
}

void Quorvin::on_mount_iso(Gtk::Window& window) {
  const auto all_files = gtk_helper::create_file_filter("All Files", {"*"});
  const auto iso_files = gtk_helper::create_file_filter("ISO Image File (*.iso)", {"*.iso"});
  const std::vector<std::string> chosen =
      gtk_helper::gtk_select_files(&window, true, false, {all_files, iso_files}, iso_files);
  const std::string path = chosen.empty() ? "" : chosen.front();
  if (path.empty() || !ombrix::file_system::file_exists(path))
    return;
  const DevicePtr loop = Device::automount_udisks_iso(path, &window);
  if (!loop)
    return;
  notify(_("Mounted ISO File"), loop->device);
  // Attaching mounts nothing: a folder opens only when something else has
  // mounted the image by now.
  const auto mounts = Device::get_device_mount_points(image_file_system(loop)->device);
  if (!mounts->empty())
    open_folder(mounts->front()->mount_point);
}

} // namespace quorvin
