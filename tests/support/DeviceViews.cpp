/*
 * Waits until udev and udisksd describe the given block devices as they are now. Both waits probe
 * the devices once with blkid, then compare that snapshot and live values from the kernel with
 * what the service reports, repeating until nothing differs or the time is up. ChangeWait owns a
 * private main context; the two watches attach to it so that a relevant event triggers the next
 * comparison early, and a timer covers events that do not arrive. Outcomes are strings: empty
 * means success, anything else says what is wrong.
 */
#include "support/DeviceViews.h"

#include "support/LoopDevice.h"
#include "support/TestBed.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace quorvin::test {

namespace {

using Properties = std::map<std::string, std::string>;

const char* const kUdevDatabase = "/run/udev/data";
const char* const kUdisks = "org.freedesktop.UDisks2";
const char* const kUdisksManager = "/org/freedesktop/UDisks2";

std::string kernel_name(const std::string& device) {
  gchar* base = g_path_get_basename(device.c_str());
  std::string name = base;
  g_free(base);
  return name;
}

// An attribute of the device in /sys/class/block, without its line end.
std::optional<std::string> sys_attribute(const std::string& device, const std::string& name) {
  // Partitions have entries of their own in this directory, so sda1 is looked up just like sda. An
  // attribute the device lacks gives none, which callers use as a test of what kind of device it
  // is.
  std::optional<std::string> text = read_file("/sys/class/block/" + kernel_name(device) + "/" + name);
  if (text && !text->empty() && text->back() == '\n')
    text->pop_back();
  return text;
}

int64_t kernel_size(const std::string& device) {
  const std::optional<std::string> sectors = sys_attribute(device, "size");
  // The kernel counts this size in units of 512 bytes whatever the device's block size: 49152
  // becomes 25165824 bytes. An unreadable attribute gives -1.
  return sectors ? g_ascii_strtoll(sectors->c_str(), nullptr, 10) * 512 : -1;
}

// KEY=VALUE lines.
Properties key_values(const std::string& text) {
  // Splits at the first equals sign, so a value may contain more of them. Lines without one are
  // dropped, and a repeated key keeps its last value.
  Properties properties;
  for (const std::string& line : lines_of(text))
    if (const size_t equals = line.find('='); equals != std::string::npos)
      properties[line.substr(0, equals)] = line.substr(equals + 1);
  return properties;
}

// For messages: a missing key reads (none) while an empty value reads '', a difference that
// value_of does not make.
std::string shown(const Properties& properties, const std::string& key) {
  const auto found = properties.find(key);
  return found == properties.end() ? "(none)" : "'" + found->second + "'";
}

// udev writes a byte that is unsafe in a value as \xNN.
std::string udev_decoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs all four characters; an incomplete one is copied as it stands. In "a\x20b"
    // the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and skipping three more characters lands
    // the loop on "b".
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && g_ascii_isxdigit(text[i + 2]) &&
        g_ascii_isxdigit(text[i + 3])) {
      decoded +=
          static_cast<char>(g_ascii_xdigit_value(text[i + 2]) * 16 + g_ascii_xdigit_value(text[i + 3]));
      i += 3;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A missing key and an empty value both give "", so a property absent on one side matches an empty
// one on the other.
std::string value_of(const Properties& properties, const std::string& key) {
  const auto found = properties.find(key);
  return found == properties.end() ? "" : found->second;
}

// One device and what a probe of it read when the wait began.
struct DeviceNow {
  std::string device;
  bool partition = false;
  Properties contents; // in udev's words (blkid -p -o udev)
};

// None, with `why`, when blkid cannot probe it.
std::optional<DeviceNow> probe(const std::string& device, std::string* why) {
  DeviceNow now{device, sys_attribute(device, "partition").has_value(), {}};
  std::string out;
  std::string err;
  // The -p option makes blkid read the device itself instead of its cache, so the result does not
  // depend on what udev has recorded.
  const int code = run({"blkid", "-p", "-o", "udev", device}, &out, &err);
  if (code != 0 && code != 2) { // 2: nothing found on it
    *why = "blkid -p " + device + " failed (" + std::to_string(code) + "): " + err;
    return std::nullopt;
  }
  // With status 2 the contents stay empty, so the later comparisons expect the services to show no
  // identifying values either.
  now.contents = key_values(out);
  return now;
}

// One device that cannot be probed gives up the whole list, with `why` describing that device.
std::optional<std::vector<DeviceNow>> probe_all(const std::vector<std::string>& devices, std::string* why) {
  std::vector<DeviceNow> all;
  for (const std::string& device : devices) {
    std::optional<DeviceNow> now = probe(device, why);
    if (!now)
      return std::nullopt;
    all.push_back(*now);
  }
  return all;
}

// The properties that tell the contents of one device from another's.
std::vector<std::string> identifying_keys(const DeviceNow& now) {
  // A partition is told apart by its entry in the table, a whole device by the table it carries.
  return {"ID_FS_TYPE", "ID_FS_UUID", "ID_FS_LABEL_ENC",
          now.partition ? "ID_PART_ENTRY_UUID" : "ID_PART_TABLE_UUID"};
}

// A main context of the wait's own: woken by what is attached to it (a watch
// on the udev database, udisksd's signals) and once a second besides.
class ChangeWait {
public:
  // GDBus delivers signals to the context that was the thread's default at subscription, so this
  // object must exist before a watch subscribes. It must also outlive the watches and be destroyed
  // on the same thread, which has to pop the context it pushed.
  ChangeWait() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ChangeWait() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  GMainContext* context() const { return context_; }
  void wake() { woken_ = true; }

  // Checks `current` at once and after each wake-up until it holds or the
  // time is up; its last answer.
  bool until(const std::function<bool()>& current, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Checking before looking at the clock means that even a timeout of 0 gets one check, and
      // that a change seen just at the deadline still counts.
      if (current())
        return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0)
        return false;
      // An event arriving during the check stays queued in the context until it is iterated below,
      // so clearing the flag here does not lose it.
      woken_ = false;
      // Sleeps for the shorter of one second and the time left: 1000 ms with 5000 left, 300 ms
      // with 300 left. The check itself is not bounded by this, so a slow one can run past the
      // deadline.
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(left, 1000)));
      g_source_set_callback(
          timer,
          [](gpointer self) -> gboolean {
            static_cast<ChangeWait*>(self)->wake();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(timer, context_);
      // One iteration may dispatch a source without waking the wait, such as a signal about
      // another device, so it blocks again until the flag is set.
      while (!woken_)
        g_main_context_iteration(context_, TRUE);
      // If something else caused the wake-up, the timer is still attached and would cut a later
      // round short. Destroying it after it has fired does no harm.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }

private:
  GMainContext* context_;
  bool woken_ = false;
};

// Wakes the wait whenever udev writes or removes the record of one of the
// devices (its file in the udev database is named b<major>:<minor>).
class UdevRecordWatch {
public:
  UdevRecordWatch(ChangeWait& wait, const std::vector<DeviceNow>& devices) : wait_(wait) {
    // The "dev" attribute holds major:minor, so 8:1 gives the record name b8:1.
    for (const DeviceNow& now : devices)
      records_.insert("b" + sys_attribute(now.device, "dev").value_or(""));
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Non-blocking mode lets on_events read until the queue is empty. IN_MOVED_TO catches a record
    // that is written under another name and then renamed into place.
    if (fd_ < 0 || inotify_add_watch(fd_, kUdevDatabase, IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0)
      return; // the check once a second stands in
    source_ = g_unix_fd_source_new(fd_, G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(&UdevRecordWatch::on_events), this, nullptr);
    g_source_attach(source_, wait_.context());
  }
  ~UdevRecordWatch() {
    // The source goes before the descriptor is closed, so the context does not poll a closed
    // descriptor. It is null when the watch could not be set up.
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    if (fd_ >= 0)
      ::close(fd_);
  }
  UdevRecordWatch(const UdevRecordWatch&) = delete;
  UdevRecordWatch& operator=(const UdevRecordWatch&) = delete;

private:
  static gboolean on_events(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<UdevRecordWatch*>(data);
    // The bytes are read through an inotify_event pointer, so the buffer needs that type's
    // alignment.
    alignas(struct inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        // After an overflow the kernel has dropped events and cannot say which, so this counts as
        // a possible change to a watched record.
        if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && self->records_.count(event->name) > 0))
          self->wait_.wake();
        // Events vary in length: `len` counts the name with its padding, and the next header
        // follows directly after it.
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    return G_SOURCE_CONTINUE;
  }

  ChangeWait& wait_;
  std::set<std::string> records_;
  int fd_ = -1;
  GSource* source_ = nullptr;
};

// What is out of date in udev's record of the device; empty when nothing is.
std::string udev_difference(const DeviceNow& now) {
  // Compares the snapshot with udev's database. A whole device gets further checks, because a loop
  // device attached again can carry the same contents as before, leaving the identifying keys
  // unable to reveal an old record.
  std::string out;
  if (run({"udevadm", "info", "--query=property", "--name=" + now.device}, &out) != 0)
    return now.device + ": udev has no record of it";
  const Properties record = key_values(out);
  std::string difference;
  auto differs = [&](const std::string& what) { difference += (difference.empty() ? "" : "; ") + what; };
  for (const std::string& key : identifying_keys(now))
    if (value_of(record, key) != value_of(now.contents, key))
      differs(key + " " + shown(record, key) + ", the device holds " + shown(now.contents, key));
  if (!now.partition) {
    // The kernel gives a new sequence number to each attachment, so the link named after it shows
    // that the record belongs to the present one. Kernels without the attribute skip this check.
    if (const std::optional<std::string> sequence = sys_attribute(now.device, "diskseq")) {
      const std::string link = "/dev/disk/by-diskseq/" + *sequence;
      gchar** words = g_strsplit(value_of(record, "DEVLINKS").c_str(), " ", -1);
      // Whole words are compared, so a link ending in /12 is not taken for one ending in /1.
      const bool linked = g_strv_contains(words, link.c_str());
      g_strfreev(words);
      if (!linked)
        differs("no link " + link + " of this attachment (DEVLINKS " + shown(record, "DEVLINKS") + ")");
    }
    if (const std::optional<std::string> file = sys_attribute(now.device, "loop/backing_file")) {
      struct stat backing {};
      // The file size is rounded down to whole sectors, as the kernel does: 1000 bytes count as
      // 1000 / 512 * 512 = 512. A file that cannot be examined skips the check.
      if (::stat(file->c_str(), &backing) == 0 && kernel_size(now.device) != backing.st_size / 512 * 512)
        differs("size " + std::to_string(kernel_size(now.device)) + ", its file has " +
                std::to_string(backing.st_size));
    }
  }
  return difference.empty() ? "" : now.device + ": " + difference;
}

// What is out of date in every record; empty when nothing is.
std::string udev_differences(const std::vector<DeviceNow>& devices) {
  std::string differences;
  for (const DeviceNow& now : devices)
    if (const std::string difference = udev_difference(now); !difference.empty())
      differences += (differences.empty() ? "" : "\n") + difference;
  return differences;
}

std::string udisks_object(const std::string& device) {
  return std::string(kUdisksManager) + "/block_devices/" + kernel_name(device);
}

// Wakes the wait on each signal of udisksd about one of the devices' objects:
// a change of its properties, or an interface added or removed.
class UdisksSignalWatch {
public:
  UdisksSignalWatch(ChangeWait& wait, GDBusConnection* bus, const std::vector<DeviceNow>& devices)
      : wait_(wait), bus_(bus) {
    for (const DeviceNow& now : devices)
      objects_.insert(udisks_object(now.device));
    // The null filters let through all signals of udisksd, and on_signal picks out those that
    // matter. The callback runs in the context that ChangeWait pushed.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kUdisks, nullptr, nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &UdisksSignalWatch::on_signal, this, nullptr);
  }
  ~UdisksSignalWatch() { g_dbus_connection_signal_unsubscribe(bus_, subscription_); }
  UdisksSignalWatch(const UdisksSignalWatch&) = delete;
  UdisksSignalWatch& operator=(const UdisksSignalWatch&) = delete;

private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<UdisksSignalWatch*>(data);
    // A property change is sent from the changed object's own path, whereas added and removed
    // interfaces are announced from the manager's path, hence the second lookup.
    std::string object = path;
    // The object manager names the object in its first argument.
    if (object == kUdisksManager && g_variant_n_children(parameters) > 0) {
      GVariant* first = g_variant_get_child_value(parameters, 0);
      // Other signals from that path may begin with another type, so it is checked first. The
      // string belongs to the variant and is copied before the unref.
      if (g_variant_is_of_type(first, G_VARIANT_TYPE_OBJECT_PATH))
        object = g_variant_get_string(first, nullptr);
      g_variant_unref(first);
    }
    if (self->objects_.count(object) > 0)
      self->wait_.wake();
  }

  ChangeWait& wait_;
  GDBusConnection* bus_;
  std::set<std::string> objects_;
  guint subscription_ = 0;
};

// The properties of one interface of udisksd's object (a{sv}), or none when
// the object lacks it.
GVariant* udisks_properties(GDBusConnection* bus, const std::string& object, const char* interface) {
  // Any error, such as an unknown object or no reply within 10 seconds, gives null and so counts
  // as not there yet. The caller owns the variant it gets and must unref it.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kUdisks, object.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr)
    return nullptr;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  if (g_variant_n_children(properties) == 0) { // an interface the object does not have
    g_variant_unref(properties);
    return nullptr;
  }
  return properties;
}

// A property as text: a string as it is, a byte string without its closing
// NUL, an unsigned number in decimal, an array of byte strings sorted and
// joined by line ends; "" when it is missing.
std::string property_text(GVariant* properties, const char* name) {
  // A missing interface reads as empty text, so udisks_difference can compare it without a special
  // case.
  if (properties == nullptr)
    return "";
  GVariant* value = g_variant_lookup_value(properties, name, nullptr);
  if (value == nullptr)
    return "";
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
    text = g_variant_get_bytestring(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
    text = std::to_string(g_variant_get_uint64(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING_ARRAY)) {
    gchar** strings = g_variant_dup_bytestring_array(value, nullptr);
    // Sorting makes the order in which udisksd lists the entries irrelevant; udisks_difference
    // puts the kernel's mount points into the same form.
    std::vector<std::string> sorted(strings, strings + g_strv_length(strings));
    g_strfreev(strings);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& one : sorted)
      text += one + "\n";
  }
  g_variant_unref(value);
  return text;
}

// What is out of date in udisksd's object of the device; empty when nothing is.
std::string udisks_difference(GDBusConnection* bus, const DeviceNow& now) {
  // Without the Block interface there is nothing to compare, so that is reported at once. Other
  // missing interfaces read as empty values and show up as differences where the device has
  // something to show.
  const std::string object = udisks_object(now.device);
  GVariant* block = udisks_properties(bus, object, "org.freedesktop.UDisks2.Block");
  if (block == nullptr)
    return now.device + ": udisksd has no block device " + object;
  std::string difference;
  auto compare = [&](const std::string& what, const std::string& udisks, const std::string& device) {
    if (udisks != device)
      difference +=
          (difference.empty() ? "" : "; ") + what + " '" + udisks + "', the device's is '" + device + "'";
  };
  compare("Size", property_text(block, "Size"), std::to_string(kernel_size(now.device)));
  compare("IdType", property_text(block, "IdType"), value_of(now.contents, "ID_FS_TYPE"));
  compare("IdUUID", property_text(block, "IdUUID"), value_of(now.contents, "ID_FS_UUID"));
  // The snapshot holds the label in udev's escaped form while udisksd gives it plain, so it is
  // decoded before comparing.
  compare("IdLabel", property_text(block, "IdLabel"),
          udev_decoded(value_of(now.contents, "ID_FS_LABEL_ENC")));
  g_variant_unref(block);
  if (now.partition) {
    GVariant* partition = udisks_properties(bus, object, "org.freedesktop.UDisks2.Partition");
    compare("Partition UUID", property_text(partition, "UUID"), value_of(now.contents, "ID_PART_ENTRY_UUID"));
    if (partition != nullptr)
      g_variant_unref(partition);
  } else if (const std::optional<std::string> file = sys_attribute(now.device, "loop/backing_file")) {
    GVariant* loop = udisks_properties(bus, object, "org.freedesktop.UDisks2.Loop");
    compare("BackingFile", property_text(loop, "BackingFile"), *file);
    if (loop != nullptr)
      g_variant_unref(loop);
  }
  // A device without a file system has no such interface; its empty text then equals the empty
  // list of mount points. Mounts at /a and /b give "/a\n/b\n" on both sides.
  GVariant* filesystem = udisks_properties(bus, object, "org.freedesktop.UDisks2.Filesystem");
  std::vector<std::string> points = kernel_mount_points(now.device);
  std::sort(points.begin(), points.end());
  std::string kernel_points;
  for (const std::string& point : points)
    kernel_points += point + "\n";
  compare("MountPoints", property_text(filesystem, "MountPoints"), kernel_points);
  if (filesystem != nullptr)
    g_variant_unref(filesystem);
  return difference.empty() ? "" : now.device + ": " + difference;
}

} // namespace

// Asks for a change event so that udev examines the devices again, without waiting for the result;
// wait_for_udev_view does that. At least one device is needed, since udevadm trigger without names
// addresses all of them.
std::string announce_to_udev(const std::vector<std::string>& devices) {
  std::vector<std::string> trigger = {"udevadm", "trigger", "--action=change"};
  trigger.insert(trigger.end(), devices.begin(), devices.end());
  std::string err;
  return run(trigger, nullptr, &err) == 0 ? "" : "udevadm trigger failed: " + err;
}

std::string wait_for_udev_view(const std::vector<std::string>& devices, int timeout_ms) {
  std::string why;
  // The devices are probed once, before the wait, so their contents must not change until it
  // returns, or the comparison uses old values.
  const std::optional<std::vector<DeviceNow>> all = probe_all(devices, &why);
  if (!all)
    return why;
  ChangeWait wait;
  // Watching starts before the first comparison, leaving no gap in which a change could go
  // unnoticed. Being declared after `wait`, it is also destroyed before the context it is attached
  // to.
  UdevRecordWatch watch(wait, *all);
  std::string differences;
  // The lambda stores its latest result, so after a timeout `differences` describes the last
  // check.
  if (wait.until([&] { return (differences = udev_differences(*all)).empty(); }, timeout_ms))
    return "";
  return "udev's record is out of date after " + std::to_string(timeout_ms / 1000) + " s:\n" + differences;
}

std::string wait_for_udisks_view(const std::vector<std::string>& devices, int timeout_ms) {
  std::string why;
  const std::optional<std::vector<DeviceNow>> all = probe_all(devices, &why);
  if (!all)
    return why;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    why = std::string("no system bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  std::string differences;
  bool current = false;
  {
    // This block ends the subscription and pops the context while the reference to the bus is
    // still held.
    ChangeWait wait;
    UdisksSignalWatch watch(wait, bus, *all);
    current = wait.until(
        [&] {
          // Cleared each round so that differences settled since the last check do not stay in the
          // message.
          differences.clear();
          for (const DeviceNow& now : *all)
            if (const std::string difference = udisks_difference(bus, now); !difference.empty())
              differences += (differences.empty() ? "" : "\n") + difference;
          return differences.empty();
        },
        timeout_ms);
  }
  g_object_unref(bus);
  if (current)
    return "";
  return "udisksd is out of date after " + std::to_string(timeout_ms / 1000) + " s:\n" + differences;
}

std::string missing_udisksd() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr)
    return "needs a system bus";
  bool found = false;
  // A service that is not running still counts when the bus can start it on demand, so both lists
  // are searched. A failed call is passed over, and the other list can still give the answer.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply == nullptr)
      continue;
    const gchar** names = nullptr;
    g_variant_get(reply, "(^a&s)", &names);
    found = found || g_strv_contains(names, kUdisks);
    // The format ^a&s allocates the array but borrows its strings from the reply, so the array
    // alone is freed and the reply must live until the search is done.
    g_free(names);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return found ? "" : "needs udisksd on the system bus";
}

} // namespace quorvin::test
