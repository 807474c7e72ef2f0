/*
 * Serves a StatusNotifierWatcher from a thread of its own, while the test's thread makes blocking
 * calls to the items over the same D-Bus connection. Registrations and signals reach the serving
 * thread, which updates the item list and the counters under mutex_ and notifies changed_, on
 * which the waiting methods sleep. wait_for_item selects the current item, and property reads,
 * layouts and events fail or come back empty until it has done so. Menu calls first read the
 * item's properties for the menu's object path; open and click add a loop that rereads the layout
 * until the wanted row is there.
 */
#include "support/Panel.h"

#include "support/PrivateSessionBus.h"

namespace quorvin::test {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";
// The longest sleep between two rereads in wait_for_properties and wait_for_layout, so a change
// that the item makes without a signal is still noticed.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// GDBus itself refuses calls to methods not declared here, so handle_method can take whatever is
// not an item's registration for a host's.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A value of another type gives "" because g_variant_get_string accepts only string-like variants.
// Object paths are let through for the item's Menu property.
std::string string_of(GVariant* value) {
  if (value == nullptr)
    return "";
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  return "";
}

// Turns "_Open" into "Open" and "a__b" into "a_b": an underscore with a character after it is
// skipped and that next character copied, whatever it is. A lone underscore at the end is dropped.
std::string without_mnemonics(const std::string& label) {
  std::string text;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size())
      ++i; // "__" is a literal underscore, "_x" marks x
    else if (label[i] == '_')
      continue;
    text += label[i];
  }
  return text;
}

// One (ia{sv}av) entry of a GetLayout reply, with its subtree.
MenuNode parse_node(GVariant* entry) {
  MenuNode node;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The two @ formats hand out new references, which are released at the end; the id is written
  // straight into the node.
  g_variant_get(entry, "(i@a{sv}@av)", &node.id, &properties, &children);
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, properties);
  // The loop frees the value on its next step, so leaving it early would leak one. Where the type
  // is checked, a property of the wrong type leaves the node's default in place.
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    const std::string name = key;
    if (name == "label")
      node.label = string_of(value);
    else if (name == "type")
      node.type = string_of(value);
    else if (name == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      node.enabled = g_variant_get_boolean(value);
    else if (name == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      node.visible = g_variant_get_boolean(value);
    else if (name == "icon-name")
      node.icon_name = string_of(value);
    else if (name == "icon-data")
      node.has_icon_data = g_variant_n_children(value) > 0;
    else if (name == "toggle-type")
      node.toggle_type = string_of(value);
    else if (name == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
      node.toggle_state = g_variant_get_int32(value);
    else if (name == "children-display")
      node.submenu = string_of(value) == "submenu";
  }
  if (node.type.empty())
    node.type = "standard";
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // Each child is boxed in a variant of its own; the v format unboxes it, so the recursion sees
  // the same (ia{sv}av) shape as here.
  while (g_variant_iter_loop(&iter, "v", &child))
    node.children.push_back(parse_node(child));
  g_variant_unref(properties);
  g_variant_unref(children);
  return node;
}

} // namespace

std::string MenuNode::text() const {
  return without_mnemonics(label);
}

// Each label is looked for among direct children only, and the first of several equal labels wins.
// The raw label matches too, so an entry exported as "a_b" is found as "ab" and as "a_b". The
// pointer leads into this tree and dies with it.
const MenuNode* MenuNode::find(const std::vector<std::string>& path) const {
  const MenuNode* node = this;
  for (const std::string& wanted : path) {
    const MenuNode* next = nullptr;
    for (const MenuNode& child : node->children)
      if (child.text() == wanted || child.label == wanted) {
        next = &child;
        break;
      }
    if (next == nullptr)
      return nullptr;
    node = next;
  }
  return node;
}

// Goes depth first, a node before its children, so a duplicate id gives the one that comes first
// in menu order.
const MenuNode* MenuNode::find_id(int32_t wanted) const {
  if (id == wanted)
    return this;
  for (const MenuNode& child : children)
    if (const MenuNode* found = child.find_id(wanted))
      return found;
  return nullptr;
}

std::vector<std::string> MenuNode::child_texts() const {
  std::vector<std::string> texts;
  for (const MenuNode& child : children)
    texts.push_back(child.is_separator() ? "-" : child.text());
  return texts;
}

Panel::Panel() : Panel(Options()) {}

Panel::Panel(const Options& options) {
  std::string address = options.bus_address;
  if (address.empty()) {
    own_bus_ = std::make_unique<PrivateSessionBus>();
    if (!own_bus_->error().empty()) {
      error_ = own_bus_->error();
      // Nothing has been started yet: the destructor copes with the null pointers and the thread
      // that cannot be joined.
      return;
    }
    address = own_bus_->address();
  }
  bus_address_ = address;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The context and the loop must exist before this, as the thread uses both without checking.
  thread_ = std::thread([this, address] { serve(address); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the constructor until the thread has connected and asked for the name, or failed, so the
  // caller can look at error() straight away.
  changed_.wait(lock, [this] { return ready_; });
}

Panel::~Panel() {
  if (thread_.joinable()) {
    // Quit from inside the loop: a quit before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    // If the thread never entered its loop because the name was refused, this source is never run;
    // the join still returns, since serve() has then nothing left to wait for.
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }
  // Only after the join, as the thread works with the connection until it ends. The private bus is
  // a member and goes after this body, so it outlives the connection.
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_ != nullptr)
    g_main_loop_unref(loop_);
  if (context_ != nullptr)
    g_main_context_unref(context_);
}

// The panel's thread: connects, exports the watcher, takes its name, then
// serves the bus until the panel goes. Method calls and signals are handled
// here because they were registered under this thread's main context.
void Panel::serve(std::string address) {
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // The message bus flag makes GDBus say Hello to the bus and get a unique name; without that the
  // bus would not accept the calls that follow.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  bool serving = false;
  if (connection_ == nullptr) {
    error_ = std::string("cannot connect to the bus: ") + error->message;
    g_error_free(error);
  } else {
    // With exit-on-close set, losing the bus would end the whole test program.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &Panel::handle_method, &Panel::handle_get_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, kWatcherPath, info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(info);
    // Every signal on the bus: filtered by sender in on_signal.
    g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &Panel::handle_signal, this, nullptr);
    // The name comes last: items may call as soon as it has an owner, and by then the object must
    // be exported and the signals subscribed. Calls that arrive before the loop runs wait in the
    // context.
    serving = take_watcher_name();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after a failure as well, or the constructor would wait forever.
    ready_ = true;
  }
  changed_.notify_all();
  if (serving)
    g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

bool Panel::take_watcher_name() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kWatcherName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    error_ = std::string("cannot request the watcher name: ") + error->message;
    g_error_free(error);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // The answer 1 means that this connection has just become the owner. Since the request does not
  // queue, a name held elsewhere answers 3. A name this connection still holds answers 4 and is
  // refused here too, so restart_watcher releases it before asking again.
  if (result != 1) {
    error_ = std::string(kWatcherName) + " is owned by another process on this bus";
    return false;
  }
  return true;
}

void Panel::handle_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer self) {
  auto* panel = static_cast<Panel*>(self);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* argument = nullptr;
    // The string is borrowed from the parameters; on_registration takes a copy of it.
    g_variant_get(parameters, "(&s)", &argument);
    // Recorded before the answer goes out, so an item that has its reply is already listed.
    panel->on_registration(sender, argument);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // A host registering itself: nothing to record.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Panel::handle_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError**, gpointer self) {
  return static_cast<Panel*>(self)->watcher_property(name);
}

GVariant* Panel::watcher_property(const std::string& name) const {
  // An item told that no host is there may hide or fall back to another kind of tray icon.
  if (name == "IsStatusNotifierHostRegistered")
    return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion")
    return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard<std::mutex> lock(mutex_);
  // An entry is the service and the path run together, such as ":1.42/StatusNotifierItem". Items
  // that have gone stay in items_ but are left out here.
  for (const RegisteredItem& item : items_)
    if (!item.gone)
      g_variant_builder_add(&builder, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&builder);
}

// The argument is an object path (the caller's own service is meant) or a
// bus name (its item is at the default path).
void Panel::on_registration(const std::string& sender, const std::string& argument) {
  RegisteredItem item;
  // From sender ":1.7" the argument "/org/example/item" gives service ":1.7" with that path, while
  // the argument ":1.9" gives service ":1.9" with path "/StatusNotifierItem".
  const bool is_path = !argument.empty() && argument[0] == '/';
  item.service = is_path ? sender : argument;
  item.path = is_path ? argument : kDefaultItemPath;
  // Asked before the lock is taken: this call blocks on the bus, and the test's thread needs the
  // mutex meanwhile.
  item.pid = pid_of(item.service);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appended without a look for duplicates: an item that registers again after restart_watcher
    // gets a second entry, and wait_for_item prefers the newer one.
    items_.push_back(item);
  }
  changed_.notify_all();
  g_dbus_connection_emit_signal(connection_, nullptr, kWatcherPath, kWatcherName,
                                "StatusNotifierItemRegistered",
                                g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
}

bool Panel::restart_watcher() {
  if (connection_ == nullptr || !error_.empty())
    return false;
  // A failed release is passed over; whether the request that follows gets the name decides the
  // result.
  if (GVariant* released = bus_call("ReleaseName", g_variant_new("(s)", kWatcherName), "(u)"))
    g_variant_unref(released);
  return take_watcher_name();
}

// The caller owns the reply. A reply of another type than the one named counts as a failure and
// gives null like any other error, so callers can unpack what they get without checking its type.
GVariant* Panel::bus_call(const std::string& method, GVariant* arguments, const char* reply_type) {
  return g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method.c_str(),
      arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Gives -1 when the bus does not know the name, for instance because the connection has already
// left. An item recorded with -1 is found only by a wait for any process.
int Panel::pid_of(const std::string& service) {
  GVariant* reply = bus_call("GetConnectionUnixProcessID", g_variant_new("(s)", service.c_str()), "(u)");
  if (reply == nullptr)
    return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<int>(pid);
}

// Introspection names children relative to their parent, so a child "app" of "/org/x" becomes
// "/org/x/app". An empty result means either no children or no readable answer.
std::vector<std::string> Panel::child_nodes(const std::string& service, const std::string& path) {
  std::vector<std::string> children;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, service.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr)
    return children;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  if (GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr)) {
    for (GDBusNodeInfo** node = info->nodes; node != nullptr && *node != nullptr; ++node)
      children.push_back(path + "/" + (*node)->path);
    g_dbus_node_info_unref(info);
  }
  g_variant_unref(reply);
  return children;
}

std::optional<RegisteredItem> Panel::discover_item(int pid) {
  if (connection_ == nullptr)
    return std::nullopt;
  GVariant* reply = bus_call("ListNames", nullptr, "(as)");
  if (reply == nullptr)
    return std::nullopt;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  std::vector<std::string> services;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name))
    if (name[0] == ':')
      services.push_back(name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  for (const std::string& service : services) {
    if (pid_of(service) != pid)
      continue;
    const std::vector<std::string> paths = child_nodes(service, "/org/ayatana/NotificationItem");
    if (paths.empty())
      continue;
    // Only the first exported path is taken. The entry is added even when the item is already
    // listed, and the new entry then becomes the current one.
    RegisteredItem item{.service = service, .path = paths.front(), .pid = pid, .discovered = true};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(item);
    }
    changed_.notify_all();
    // With no time to wait this just checks the list once, finds the entry added above and makes
    // it current, resetting the counters.
    return wait_for_item(pid, Duration(0));
  }
  return std::nullopt;
}

void Panel::handle_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* member, GVariant* parameters, gpointer self) {
  static_cast<Panel*>(self)->on_signal(sender != nullptr ? sender : "", path, interface, member, parameters);
}

void Panel::on_signal(const std::string& sender, const std::string& path, const std::string& interface,
                      const std::string& member, GVariant* parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (interface == "org.freedesktop.DBus" && member == "NameOwnerChanged") {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An empty new owner means that the name has left the bus. The loop does not stop at the first
    // match, since one service can have several entries.
    if (*new_owner == '\0')
      for (RegisteredItem& item : items_)
        if (item.service == name)
          item.gone = true;
  } else if (current_ && sender == items_[*current_].service) {
    // The counters follow the current item alone; signals from other senders only wake the
    // waiters. The path is compared as well as the interface, so that a PropertiesChanged from the
    // item's own object counts as an item signal.
    if (interface == kMenuInterface && (member == "LayoutUpdated" || member == "ItemsPropertiesUpdated"))
      ++layout_updates_;
    else if (interface == kItemInterface || path == items_[*current_].path)
      ++item_signals_;
  }
  changed_.notify_all();
}

std::vector<RegisteredItem> Panel::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

std::optional<RegisteredItem> Panel::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_)
    return std::nullopt;
  // A copy, so it can be used after the lock is released. The index stays valid because items_
  // only ever grows.
  return items_[*current_];
}

std::optional<RegisteredItem> Panel::wait_for_item(int pid, Duration wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<size_t> found;
  changed_.wait_for(lock, wait, [&] {
    // Runs from the newest entry to the oldest: with three items i is 2, 1, 0, and with none the
    // test fails at once. An item already listed ends the wait immediately, so a second call does
    // not wait for a further registration.
    for (size_t i = items_.size(); i-- > 0;)
      if (!items_[i].gone && (pid < 0 || items_[i].pid == pid)) {
        found = i;
        return true;
      }
    return false;
  });
  if (!found)
    return std::nullopt;
  // Choosing the same item again keeps its counters, so a count read earlier can still be compared
  // with them.
  if (current_ != found) {
    current_ = found;
    layout_updates_ = 0;
    item_signals_ = 0;
    changed_.notify_all();
  }
  return items_[*found];
}

bool Panel::wait_for_item_gone(Duration wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Without a current item this waits out the whole time and answers false.
  return changed_.wait_for(lock, wait, [&] { return current_ && items_[*current_].gone; });
}

GVariant* Panel::call(const std::string& path, const std::string& interface, const std::string& method,
                      GVariant* arguments, Duration timeout, GError** error) {
  const std::optional<RegisteredItem> item = current();
  if (!item || connection_ == nullptr) {
    // The arguments usually arrive as a floating reference that the D-Bus call would consume; as
    // no call is made here, they are sunk and released to avoid a leak. The error is left
    // untouched on this path.
    if (arguments != nullptr)
      g_variant_unref(g_variant_ref_sink(arguments));
    return nullptr;
  }
  return g_dbus_connection_call_sync(connection_, item->service.c_str(), path.c_str(), interface.c_str(),
                                     method.c_str(), arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     static_cast<int>(timeout.count()), nullptr, error);
}

ItemProperties Panel::properties() {
  ItemProperties properties;
  const std::optional<RegisteredItem> item = current();
  if (!item)
    return properties;
  GVariant* reply =
      call(item->path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItemInterface));
  if (reply == nullptr)
    return properties;
  // Maps each D-Bus name to the field it fills. Properties not listed are passed over, and one
  // that is not a string leaves its field empty.
  const std::map<std::string, std::string*> fields = {
      {"Id", &properties.id},
      {"Category", &properties.category},
      {"Status", &properties.status},
      {"Title", &properties.title},
      {"IconName", &properties.icon_name},
      {"IconThemePath", &properties.icon_theme_path},
      {"AttentionIconName", &properties.attention_icon_name},
      {"Menu", &properties.menu},
      {"XAyatanaLabel", &properties.label},
  };
  // The reply is a tuple whose only member is the dictionary.
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, all);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value))
    if (auto field = fields.find(key); field != fields.end())
      *field->second = string_of(value);
  g_variant_unref(all);
  g_variant_unref(reply);
  return properties;
}

bool Panel::wait_for_properties(const std::function<bool(const ItemProperties&)>& condition, Duration wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read before the properties: a signal that arrives during the read makes the count differ,
      // so the wait below ends at once and the change is not missed.
      seen = item_signals_;
    }
    // Called without the lock, because properties() takes it too and the mutex is not recursive.
    // The condition is tested at least once, even with a wait of zero.
    if (condition(properties()))
      return true;
    // Looked at only between reads, so an item that is slow to answer can stretch the wait by up
    // to kCallTimeout.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPollSlice, [&] { return item_signals_ != seen; });
  }
}

MenuNode Panel::layout(int32_t parent) {
  MenuNode unreadable;
  unreadable.id = -1;
  // Asked anew on each read, so a menu that has moved to another object path is followed, at the
  // price of one more call.
  const std::string menu = properties().menu;
  if (menu.empty())
    return unreadable;
  // An empty list of names asks for all properties, and the depth of -1 for the whole subtree.
  const char* no_properties[] = {nullptr};
  GVariant* reply =
      call(menu, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", parent, -1, no_properties));
  if (reply == nullptr)
    return unreadable;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The tree copies everything it needs, so the reply can be released right after.
  MenuNode tree = parse_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  std::lock_guard<std::mutex> lock(mutex_);
  revision_ = revision;
  return tree;
}

uint32_t Panel::layout_revision() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return revision_;
}

uint64_t Panel::layout_updates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_updates_;
}

bool Panel::wait_for_layout_update(uint64_t seen, Duration wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count passed in should be read before the action that triggers the update, as an update
  // that came earlier is then still noticed. Selecting another item sets the counter back to 0, so
  // counts do not carry over between items.
  return changed_.wait_for(lock, wait, [&] { return layout_updates_ > seen; });
}

std::optional<MenuNode> Panel::wait_for_layout(const std::function<bool(const MenuNode&)>& condition,
                                               Duration wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Taken before the layout is read, so an update that arrives during the read cuts the next
    // wait short.
    const uint64_t seen = layout_updates();
    MenuNode tree = layout();
    // A menu that could not be read has id -1 and never reaches the condition; it is simply tried
    // again.
    if (tree.id >= 0 && condition(tree))
      return tree;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    // The result does not matter: both an update and the end of the slice lead to another read.
    wait_for_layout_update(seen, kPollSlice);
  }
}

std::optional<bool> Panel::about_to_show(int32_t id) {
  const std::string menu = properties().menu;
  GVariant* reply = call(menu, kMenuInterface, "AboutToShow", g_variant_new("(i)", id));
  if (reply == nullptr)
    return std::nullopt;
  gboolean need_update = FALSE;
  g_variant_get(reply, "(b)", &need_update);
  g_variant_unref(reply);
  return need_update != FALSE;
}

bool Panel::event(int32_t id, const std::string& event_id) {
  const std::string menu = properties().menu;
  GError* error = nullptr;
  // The last two arguments are the event's data and timestamp, both sent as 0.
  GVariant* reply =
      call(menu, kMenuInterface, "Event",
           g_variant_new("(isvu)", id, event_id.c_str(), g_variant_new_int32(0), 0u), kCallTimeout, &error);
  // The item answers after it has queued the event for its main loop; a
  // program that ends on it ("Quit") may be gone before the answer has left.
  // The bus then says so: the program took the call.
  const bool gone_after_taking_it = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  // Only a missing reply reported by the bus counts as taken. A call that runs into kCallTimeout
  // fails with a GIO error instead, so it gives false.
  if (error != nullptr)
    g_error_free(error);
  if (reply == nullptr)
    return gone_after_taking_it;
  g_variant_unref(reply);
  return true;
}

std::optional<MenuNode> Panel::open(const std::vector<std::string>& path, Duration settle) {
  // For the path {"Mount", "sdb1"} the first round opens "Mount" and the second "sdb1" below it.
  // An empty path skips the loop and gives the whole menu as it was read, with id -1 if that
  // failed.
  for (size_t depth = 1; depth <= path.size(); ++depth) {
    const std::vector<std::string> prefix(path.begin(), path.begin() + static_cast<long>(depth));
    // Right after a start or a rebuild the menu may still be filling.
    const std::optional<MenuNode> tree =
        wait_for_layout([&prefix](const MenuNode& menu) { return menu.find(prefix) != nullptr; }, settle);
    if (!tree)
      return std::nullopt;
    const MenuNode* node = tree->find(prefix);
    // Counted before the two calls, so an update that either of them causes is seen by the wait
    // below.
    const uint64_t seen = layout_updates();
    about_to_show(node->id);
    event(node->id, "opened");
    // A menu that sends no update costs the full settle time on each level: two levels at the
    // default 2 s take 4 s. That is no failure, and the opening goes on.
    wait_for_layout_update(seen, settle);
  }
  // Read once more because a rebuild may have replaced the entries and their ids.
  const MenuNode tree = layout();
  const MenuNode* node = tree.find(path);
  if (node == nullptr)
    return std::nullopt;
  return *node;
}

bool Panel::click(const std::vector<std::string>& path) {
  // An empty path would match the root, which is no entry to click.
  if (path.empty())
    return false;
  // Only the parents are opened: {"Mount", "sdb1", "Open"} opens {"Mount", "sdb1"}, while a single
  // label needs no opening.
  if (path.size() > 1 && !open({path.begin(), path.end() - 1}))
    return false;
  // A menu just exported, or a submenu just rebuilt, may still be filling.
  const std::optional<MenuNode> tree =
      wait_for_layout([&path](const MenuNode& menu) { return menu.find(path) != nullptr; }, kSettle);
  // The id comes from the tree just read, not from the node that open() returned, which a later
  // rebuild may have outdated. True means that the program took the click, not that its action has
  // finished.
  return tree && click(tree->find(path)->id);
}

} // namespace quorvin::test
