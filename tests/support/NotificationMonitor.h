// Watches the session bus for Notify calls to the notification service, the
// way dbus-monitor does (org.freedesktop.DBus.Monitoring.BecomeMonitor on a
// connection of its own), and hands each call's arguments to the test
// exactly as they travelled.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::test {

struct SentNotification {
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  int32_t timeout_ms = 0;
  std::optional<uint8_t> urgency; // the "urgency" hint: 0 low, 1 normal, 2 critical
};

// Closes every notification the daemon shows, so that its limit on
// notifications shown at once is not reached by a long run of tests. (Ids
// are handed out in order; a probe notification gives the highest.)
void close_all_notifications();

class InteractiveChild;

// The test bed's notification daemon run for the object's life on the
// session bus that DBUS_SESSION_BUS_ADDRESS names now (a private one, so that
// notifications of parallel test executables never meet), stopped by its pid.
class NotificationDaemon {
public:
  NotificationDaemon();
  ~NotificationDaemon();
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  // Empty once the daemon owns org.freedesktop.Notifications, else why not.
  const std::string& error() const { return error_; }

private:
  std::unique_ptr<InteractiveChild> daemon_;
  std::string error_;
};

class NotificationMonitor {
public:
  NotificationMonitor();
  ~NotificationMonitor();
  NotificationMonitor(const NotificationMonitor&) = delete;
  NotificationMonitor& operator=(const NotificationMonitor&) = delete;

  // Empty when monitoring runs, else why not.
  const std::string& error() const { return error_; }

  // Waits (bounded) until `count` calls have arrived in all; answers them all.
  std::vector<SentNotification> wait_for(size_t count, int timeout_ms = 5000);

private:
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer self);

  GDBusConnection* connection_ = nullptr;
  guint filter_id_ = 0;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SentNotification> received_;
};

} // namespace quorvin::test
