// A session bus of the test's own: a dbus-daemon started for the object's
// life on a socket in a scratch directory, and stopped (by its pid) when the
// object goes.
//
// Test executables run in parallel on the test bed's one session bus, where
// only one process can own a well-known name such as
// org.kde.StatusNotifierWatcher. A panel and the indicators it hosts meet on a
// bus like this one instead, so that parallel tests never see each other's
// items. Its configuration is the standard session one, so services on the
// session search path (xfconfd, notification daemons) are activated on it.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace quorvin::test {

class ScratchDir;

class PrivateSessionBus {
public:
  // `env` changes the daemon's environment, which the services it activates
  // inherit (a panel's DISPLAY, XDG_CONFIG_HOME).
  explicit PrivateSessionBus(const std::map<std::string, std::string>& env = {});
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the bus runs, else why it does not.
  const std::string& error() const { return error_; }
  // The address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  int pid() const { return pid_; }

private:
  std::unique_ptr<ScratchDir> dir_;
  std::string address_;
  std::string error_;
  int pid_ = -1;
};

} // namespace quorvin::test
