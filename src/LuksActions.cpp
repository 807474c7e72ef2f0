// Unlocking and locking LUKS containers through the privileged daemon.
#include "Quorvin.h"

#include "Utility/Logging.h"

namespace quorvin {

namespace logging = ombrix::logging;

void Quorvin::on_unlock(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_unlock: not built yet");
}

void Quorvin::on_lock(const ombrix::DevicePtr& /*dev*/, Gtk::Window& /*window*/) {
  logging::log_msg("on_lock: not built yet");
}

ombrix::DevicePtr Quorvin::luks_unlock(const ombrix::DevicePtr& /*dev_locked*/) {
  logging::log_msg("luks_unlock: not built yet");
  return nullptr;
}

bool Quorvin::luks_lock(const ombrix::DevicePtr& /*dev_unlocked*/) {
  logging::log_msg("luks_lock: not built yet");
  return false;
}

} // namespace quorvin
