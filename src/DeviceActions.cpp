// What the rows of the device submenus do: open a device's folder, mount,
// unmount, show its usage, eject a disk and attach an ISO image.
#include "Quorvin.h"

#include "Utility/Logging.h"

namespace quorvin {

namespace logging = ombrix::logging;

void Quorvin::on_open(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_open: not built yet");
}

void Quorvin::on_mount(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_mount: not built yet");
}

void Quorvin::on_unmount(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_unmount: not built yet");
}

void Quorvin::on_usage(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_usage: not built yet");
}

void Quorvin::open_baobab(const ombrix::DevicePtr& /*dev*/) {
  logging::log_msg("open_baobab: not built yet");
}

void Quorvin::on_eject(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_eject: not built yet");
}

void Quorvin::on_mount_iso(Gtk::Window& /*window*/) {
  logging::log_msg("on_mount_iso: not built yet");
}

} // namespace quorvin
