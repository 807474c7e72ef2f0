// The tray's indicator built in-process, as the program builds it, for tests
// of its widgets and row handlers: a bare application object set as `App`
// (settings path below a scratch home), the program's images installed below
// a scratch data directory, and the device list and clock the indicator reads
// given and counted by the test. Needs GTK and a session bus; a test
// executable registers HostingPanelEnvironment so that its indicators are
// hosted by a panel.
#pragma once

#include "Main.h"
#include "Quorvin.h"
#include "support/Panel.h"
#include "support/TestBed.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvin::test {

// The program's images below a scratch data directory, as an installation
// lays them out; the earlier image root is put back when the object goes.
class InstalledImages {
public:
  InstalledImages();
  ~InstalledImages();
  InstalledImages(const InstalledImages&) = delete;
  InstalledImages& operator=(const InstalledImages&) = delete;

private:
  ScratchDir dir_;
  std::string saved_root_;
};

// The device reader and clock the indicator uses, counted and set by the test.
struct FakeSources {
  ombrix::DeviceListPtr devices;
  int reads = 0;
  int64_t now_us = 1000 * 1000 * 1000;

  IndicatorSources sources();
};

// A panel of the tests' own hosts the indicators of the executable on its
// private bus, as a desktop panel would: the environment points the session
// bus address at it for the whole run. Without a StatusNotifierWatcher the
// indicator library falls back to a status icon, whose handling of a changed
// icon theme path reads past the theme's search path list. Register it with
// testing::AddGlobalTestEnvironment(new HostingPanelEnvironment).
class HostingPanelEnvironment : public testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;

private:
  std::unique_ptr<Panel> panel_;
};

class InProcessTray {
public:
  // The indicator reads `devices` (until the test replaces fake.devices).
  explicit InProcessTray(ombrix::DeviceListPtr devices);
  // The indicator goes first, then `App` is cleared.
  ~InProcessTray();
  InProcessTray(const InProcessTray&) = delete;
  InProcessTray& operator=(const InProcessTray&) = delete;

  Quorvin& indicator() { return *indicator_; }

  ScratchDir home;
  Main app;
  FakeSources fake;

private:
  InstalledImages images_;
  std::unique_ptr<Quorvin> indicator_;
};

} // namespace quorvin::test
