// How long the tray takes to rebuild one device submenu in-process, with a
// fresh device list of 100 devices (25 disks, each with a mounted partition,
// a locked LUKS partition and an opened mapping of a third, all 8 GB, with
// used space): the work of an "activate" of a top-level item without the
// D-Bus round trips (tray_startup_bench measures those as a panel sees them).
//
// The rows' images are read from an installation of the package's images
// below a scratch prefix. Prints the median and the slowest of 200 rebuilds per action; asserts
// nothing. Run it inside the test bed (scripts/testbed.sh) for a display.
#include "Main.h"
#include "Quorvin.h"
#include "Utility/Gtk/Icons.h"
#include "Utility/Logging.h"
#include "support/DeviceRecords.h"
#include "support/GtkDriver.h"

#include <gtkmm/imagemenuitem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace quorvin;
using ombrix::Device;
using ombrix::DevicePtr;

namespace {

DevicePtr add(ombrix::DeviceList& list, const std::string& kname, const std::string& type,
              const std::string& fstype, const DevicePtr& parent) {
  DevicePtr dev = quorvin::test::add_device_record(list, kname, type, fstype, parent);
  dev->used_bytes = dev->size_bytes / 3;
  return dev;
}

ombrix::DeviceListPtr hundred_devices() {
  auto list = std::make_shared<ombrix::DeviceList>();
  for (int d = 0; d < 25; ++d) {
    const std::string disk_name = "sd" + std::string(1, static_cast<char>('a' + d % 26)) + std::to_string(d);
    auto disk = add(*list, disk_name, "disk", "", nullptr);
    auto part = add(*list, disk_name + "1", "part", "ext4", disk);
    quorvin::test::add_mount_entry(part, "/mnt/" + disk_name);
    add(*list, disk_name + "2", "part", "crypto_LUKS", disk);
    auto opened = add(*list, "dm-" + std::to_string(d), "crypt", "ext4",
                      add(*list, disk_name + "3", "part", "crypto_LUKS", disk));
    quorvin::test::add_mount_entry(opened, "/media/" + disk_name);
  }
  list->resize(100);
  return list;
}

} // namespace

int main() {
  if (!quorvin::test::gtk_ready()) {
    std::puts("needs a display");
    return 0;
  }
  ombrix::logging::log_enabled = false;
  // The rows' images as an installation provides them.
  quorvin::test::ScratchDir prefix;
  if (quorvin::test::run({"cmake", "--install", QUORVIN_BINARY_DIR, "--prefix", prefix.path(), "--component",
                          "images"}) == 0)
    ombrix::gtk_helper::set_shared_icon_root(prefix / "share");
  Main app;
  App = &app;
  auto devices = hundred_devices();
  Quorvin indicator(IndicatorSources{.read_devices = [devices] { return devices; },
                                     .now_us = [] { return g_get_monotonic_time(); }});
  std::printf("submenu rebuild at %zu devices, list fresh (ms)\n", devices->size());
  std::printf("%-10s %8s %8s %6s\n", "action", "median", "max", "rows");
  for (const char* action : {"open", "mount", "unmount", "lock", "unlock", "usage", "iso"}) {
    Gtk::ImageMenuItem* item = indicator.action_item(action);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const auto start = std::chrono::steady_clock::now();
      item->activate();
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-10s %8.2f %8.2f %6zu\n", action, times[times.size() / 2], times.back(),
                item->get_submenu()->get_children().size());
  }
  App = nullptr;
  return 0;
}
