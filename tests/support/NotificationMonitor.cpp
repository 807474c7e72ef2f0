/*
 * Covers both ends of desktop notifications: it clears and runs a notification server, and it
 * watches the Notify calls that programs send. The monitor has a private bus connection whose
 * filter decodes each call on GDBus's worker thread and appends it to a list. The test thread
 * waits on a condition variable for that list to grow, and a mutex guards the list between them.
 * Failures while setting up are kept as text in error_ rather than thrown.
 */
#include "support/NotificationMonitor.h"

#include "support/InteractiveChild.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <chrono>

namespace quorvin::test {

namespace {

constexpr const char* kRule = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'";

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Returns a reply that the caller must release, or null when the call fails or takes longer than
// five seconds.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* arguments) {
  return g_dbus_connection_call_sync(bus, kService, kPath, kService, method, arguments, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

} // namespace

void close_all_notifications() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return;
  // The id handed to this probe is taken as the highest in use: if it is 7, ids 1 to 7 are closed,
  // the probe included. Without a reply highest stays 0 and the loop does nothing.
  GVariant* reply =
      call(bus, "Notify",
           g_variant_new("(susssasa{sv}i)", "quorvin-tests", 0u, "", "probe", "", nullptr, nullptr, 1));
  guint32 highest = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &highest);
    g_variant_unref(reply);
  }
  for (guint32 id = 1; id <= highest; ++id)
    if (GVariant* closed = call(bus, "CloseNotification", g_variant_new("(u)", id)))
      g_variant_unref(closed);
  g_object_unref(bus);
}

NotificationDaemon::NotificationDaemon() {
  const std::string program = "/usr/lib/notification-daemon/notification-daemon";
  if (!g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    error_ = "needs " + program;
    return;
  }
  daemon_ = std::make_unique<InteractiveChild>(std::vector<std::string>{program});
  if (!daemon_->started()) {
    error_ = daemon_->start_error();
    return;
  }
  // A started process need not own its bus name yet, and a call sent too early could miss it. The
  // bus is asked repeatedly until gdbus prints true.
  const bool owned = eventually(
      [] {
        std::string out;
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", kService},
            &out);
        return out.find("true") != std::string::npos;
      },
      10000);
  if (!owned)
    error_ = "the notification daemon did not take its name: " + daemon_->std_err();
}

// Destroying daemon_ ends a child that still runs, and needs InteractiveChild as a complete type,
// which it is here.
NotificationDaemon::~NotificationDaemon() = default;

NotificationMonitor::NotificationMonitor() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of its own rather than the process's shared one, because a connection turned
    // into a monitor can no longer send ordinary calls.
    connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
  }
  if (connection_ == nullptr) {
    error_ = error->message;
    g_error_free(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  // Added before BecomeMonitor, so calls that arrive as soon as monitoring begins already meet the
  // filter.
  filter_id_ = g_dbus_connection_add_filter(connection_, &NotificationMonitor::on_message, this, nullptr);
  const char* rules[] = {kRule, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(^asu)", rules, 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    error_ = error->message;
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);
}

NotificationMonitor::~NotificationMonitor() {
  if (connection_ == nullptr)
    return;
  if (filter_id_ != 0)
    g_dbus_connection_remove_filter(connection_, filter_id_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// Runs on GDBus's worker thread. Watched calls are consumed here: a monitor
// must never answer them (an answer would end the monitoring); replies and
// signals go on to GDBus.
GDBusMessage* NotificationMonitor::on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                              gpointer self) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  auto* monitor = static_cast<NotificationMonitor*>(self);
  GVariant* body = g_dbus_message_get_body(message);
  // The signature is checked first because g_variant_get requires a body of exactly the type its
  // format names.
  if (g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0 && body != nullptr &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
    SentNotification sent;
    const gchar *app_name, *icon, *summary, *text;
    guint32 replaces;
    GVariant *actions, *hints;
    // The "&" strings point into the message and are copied into sent before it is released; the
    // "@" values are new references, dropped below.
    g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &text, &actions,
                  &hints, &sent.timeout_ms);
    sent.app_name = app_name;
    sent.icon = icon;
    sent.summary = summary;
    sent.body = text;
    guchar urgency = 0;
    // A hint that is absent or not a byte leaves the default urgency in place.
    if (g_variant_lookup(hints, "urgency", "y", &urgency))
      sent.urgency = urgency;
    g_variant_unref(actions);
    g_variant_unref(hints);
    {
      // The lock ends with this block, before the notify, so a woken waiter need not wait for it
      // again.
      std::lock_guard<std::mutex> lock(monitor->mutex_);
      monitor->received_.push_back(sent);
    }
    monitor->arrived_.notify_all();
  }
  // Returning null tells GDBus that the message was consumed, so the filter must release it
  // itself.
  g_object_unref(message);
  return nullptr;
}

std::vector<SentNotification> NotificationMonitor::wait_for(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so calls already received count at once. Nothing
  // empties received_, so count is a total since construction; after a timeout the result may be
  // shorter.
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_.size() >= count; });
  return received_;
}

} // namespace quorvin::test
