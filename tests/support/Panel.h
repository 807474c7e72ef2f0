// A panel of the tests' own: it hosts StatusNotifierItems the way a desktop
// panel does, and reads and drives their menus over D-Bus exactly as the panel
// would, so a test sees the indicator from the outside.
//
// The panel owns org.kde.StatusNotifierWatcher on a session bus (by default a
// private one it starts, see PrivateSessionBus: parallel tests never meet),
// takes every RegisterStatusNotifierItem and records who registered (unique
// name, object path, pid). The last item registered is the current one: its
// properties are read through org.freedesktop.DBus.Properties, its menu
// through com.canonical.dbusmenu (GetLayout parsed into a MenuNode tree,
// AboutToShow, Event "opened" and "clicked"). The bus is served on a thread
// of the panel's own, so the watcher answers even while the test blocks.
//
//   Panel panel;                                  // check panel.error()
//   // start the indicator with DBUS_SESSION_BUS_ADDRESS=panel.bus_address()
//   // (TrayProcess does this), then:
//   ASSERT_TRUE(panel.wait_for_item());
//   MenuNode menu = panel.layout();
//   MenuNode mount = panel.open({"Mount"});      // hover-opens it as a panel does
//   panel.click(mount.find({"sdb1 ..."})->id);
//   panel.wait_for_layout([](const MenuNode& m) { return ...; });
//
// Labels are matched with their mnemonic underscores removed ("_Open" and
// "Open" both match "Open").
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {

class PrivateSessionBus;

// One entry of an exported menu, as GetLayout describes it.
struct MenuNode {
  int32_t id = 0;
  std::string label; // as exported, mnemonic underscores included
  std::string type;  // "standard" (also when absent) or "separator"
  bool enabled = true;
  bool visible = true;
  std::string icon_name; // "" when none
  bool has_icon_data = false;
  std::string toggle_type; // "", "checkmark" or "radio"
  int32_t toggle_state = -1;
  bool submenu = false; // children-display "submenu"
  std::vector<MenuNode> children;

  bool is_separator() const { return type == "separator"; }
  bool has_icon() const { return has_icon_data || !icon_name.empty(); }
  // The label as the user reads it (mnemonic underscores removed).
  std::string text() const;
  // The node reached by following child labels (compared as text()); null
  // when one is missing. An empty path is the node itself.
  const MenuNode* find(const std::vector<std::string>& path) const;
  // The first node of the subtree (this one included) with this id, or null.
  const MenuNode* find_id(int32_t wanted) const;
  // The texts of the children, "-" for a separator.
  std::vector<std::string> child_texts() const;
};

// What a StatusNotifierItem says about itself.
struct ItemProperties {
  std::string id;
  std::string category;
  std::string status;
  std::string title;
  std::string icon_name;
  std::string icon_theme_path;
  std::string attention_icon_name;
  std::string menu;  // object path of the dbusmenu
  std::string label; // XAyatanaLabel, when the item has one
};

struct RegisteredItem {
  std::string service;     // unique bus name of the registering connection
  std::string path;        // object path of the item
  int pid = -1;            // the process behind the service
  bool gone = false;       // its connection has left the bus
  bool discovered = false; // found on the bus by discover_item, not registered
};

class Panel {
public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultWait{10000};
  // How long a menu just exported or rebuilt is given to show a row.
  static constexpr Duration kSettle{2000};

  struct Options {
    std::string bus_address; // "" for a private bus of the panel's own
  };

  Panel();
  explicit Panel(const Options& options);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Empty when the panel owns the watcher name, else why not.
  const std::string& error() const { return error_; }
  // The bus the indicators must use (their DBUS_SESSION_BUS_ADDRESS).
  const std::string& bus_address() const { return bus_address_; }

  // Every registration so far, in order.
  std::vector<RegisteredItem> items() const;
  // Waits until an item registers (of process `pid`, or any with -1) and
  // makes it the current one; none when none came in time.
  std::optional<RegisteredItem> wait_for_item(int pid = -1, Duration wait = kDefaultWait);
  // Looks on the bus for an ayatana item that the process `pid` exports
  // (below /org/ayatana/NotificationItem) without having registered it, and
  // makes it the current one. Under heavy load libayatana-appindicator now
  // and then never calls the watcher (sometimes logging "g_dbus_proxy_new:
  // assertion 'G_IS_DBUS_CONNECTION (connection)' failed") while its item
  // and menu are exported and work; restart_watcher() mostly mends that.
  std::optional<RegisteredItem> discover_item(int pid);
  // Gives the watcher name up and takes it again, as a panel that restarts
  // does; items watching the name register anew. False when it is lost.
  bool restart_watcher();
  // The current item, if any registered.
  std::optional<RegisteredItem> current() const;
  // Waits until the current item's connection has left the bus.
  bool wait_for_item_gone(Duration wait = kDefaultWait);

  // The current item's properties (empty fields when they cannot be read).
  ItemProperties properties();
  // Waits until the properties satisfy `condition` (re-read on each of the
  // item's signals, and at least every 50 ms).
  bool wait_for_properties(const std::function<bool(const ItemProperties&)>& condition,
                           Duration wait = kDefaultWait);

  // The menu tree below `parent` (0: the whole menu; its root has id 0 and
  // no label). A root with id -1 when the menu cannot be read.
  MenuNode layout(int32_t parent = 0);
  // The revision GetLayout answered last.
  uint32_t layout_revision() const;
  // How many LayoutUpdated and ItemsPropertiesUpdated signals the current
  // item's menu has sent so far.
  uint64_t layout_updates() const;
  // Waits until more than `seen` menu updates have arrived.
  bool wait_for_layout_update(uint64_t seen, Duration wait = kDefaultWait);
  // Waits until the whole menu satisfies `condition` (re-read after every
  // update, and at least every 50 ms); answers the last layout read.
  std::optional<MenuNode> wait_for_layout(const std::function<bool(const MenuNode&)>& condition,
                                          Duration wait = kDefaultWait);

  // The dbusmenu calls a panel makes. about_to_show answers the item's
  // "needUpdate"; none when the call failed (event likewise: false, but true
  // when the program ended after it took the event, as one does on "Quit").
  std::optional<bool> about_to_show(int32_t id);
  bool event(int32_t id, const std::string& event_id);
  bool click(int32_t id) { return event(id, "clicked"); }

  // Opens the submenu at the label path as a panel does when the pointer
  // moves onto each parent in turn: AboutToShow and "opened" on it, then
  // waits (up to `settle`) for the LayoutUpdated that a rebuild sends. Answers
  // the fresh node at the path, or none when a label is still missing after
  // `settle` (a menu just exported may still be filling: open() waits for it,
  // layout() does not, so read a first layout with wait_for_layout).
  std::optional<MenuNode> open(const std::vector<std::string>& path, Duration settle = kSettle);
  // Clicks the entry at the label path (opening its parents first), once it
  // is there; false when it is still missing after kSettle.
  bool click(const std::vector<std::string>& path);

private:
  void serve(std::string address);
  bool take_watcher_name();
  void on_registration(const std::string& sender, const std::string& argument);
  void on_signal(const std::string& sender, const std::string& path, const std::string& interface,
                 const std::string& member, GVariant* parameters);
  // How long a call to the item may take.
  static constexpr Duration kCallTimeout{5000};
  GVariant* call(const std::string& path, const std::string& interface, const std::string& method,
                 GVariant* arguments, Duration timeout = kCallTimeout, GError** error = nullptr);
  GVariant* watcher_property(const std::string& name) const;
  int pid_of(const std::string& service);
  GVariant* bus_call(const std::string& method, GVariant* arguments, const char* reply_type);
  std::vector<std::string> child_nodes(const std::string& service, const std::string& path);

  static void handle_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self);
  static GVariant* handle_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* name, GError**, gpointer self);
  static void handle_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                            const gchar* member, GVariant* parameters, gpointer self);

  std::unique_ptr<PrivateSessionBus> own_bus_;
  std::string bus_address_;
  std::string error_;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<RegisteredItem> items_;
  std::optional<size_t> current_;
  uint64_t layout_updates_ = 0;
  uint64_t item_signals_ = 0;
  uint32_t revision_ = 0;
};

} // namespace quorvin::test
