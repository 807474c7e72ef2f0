/*
 * Builds a Quorvin indicator inside the test with its surroundings replaced: images linked below a
 * scratch root, a device list and clock held in FakeSources, and a private panel on the session
 * bus. The order matters: the image root is switched and App is set before the indicator is made,
 * and the indicator goes before both are undone.
 */
#include "support/InProcessTray.h"

#include "Utility/FileSystem.h"
#include "Utility/Gtk/Icons.h"

#include <glib.h>
#include <unistd.h>

namespace quorvin::test {

namespace fs = ombrix::file_system;
namespace gtk_helper = ombrix::gtk_helper;

InstalledImages::InstalledImages() : saved_root_(gtk_helper::shared_icon_root()) {
  const std::string images = dir_ / "quorvin/images";
  fs::dir_create(images);
  // When both directories hold the same name, the source tree's image wins, because symlink() does
  // not replace an existing link.
  for (const std::string source : {QUORVIN_SOURCE_DIR "/data/images", QUORVIN_BINARY_DIR "/data/images"}) {
    for (const std::string& name : fs::dir_list_names(source))
      symlink((source + "/" + name).c_str(), (images + "/" + name).c_str());
  }
  gtk_helper::set_shared_icon_root(dir_.path());
}

InstalledImages::~InstalledImages() {
  gtk_helper::set_shared_icon_root(saved_root_);
}

// The lambdas keep a pointer to this object and read its fields at each call. A test can therefore
// change devices or now_us at any time, but the object must stay in place while the indicator
// lives.
IndicatorSources FakeSources::sources() {
  return IndicatorSources{.read_devices =
                              [this] {
                                ++reads;
                                return devices;
                              },
                          .now_us = [this] { return now_us; }};
}

void HostingPanelEnvironment::SetUp() {
  if (!missing_session_bus().empty())
    return;
  panel_ = std::make_unique<Panel>();
  // The address is changed only once the panel is up; otherwise the session bus stays as it was.
  if (panel_->error().empty())
    g_setenv("DBUS_SESSION_BUS_ADDRESS", panel_->bus_address().c_str(), TRUE);
}

void HostingPanelEnvironment::TearDown() {
  panel_.reset();
}

InProcessTray::InProcessTray(ombrix::DeviceListPtr devices) {
  fake.devices = std::move(devices);
  app.app_conf_path = home / ".config/quorvin.json";
  App = &app;
  indicator_ = std::make_unique<Quorvin>(fake.sources());
}

InProcessTray::~InProcessTray() {
  indicator_.reset();
  App = nullptr;
}

} // namespace quorvin::test
