// Helpers for tests of the block-device model: a model state of the test's
// own (feature-test result, cache, /dev root and mounts files restored
// afterwards), a fake /dev tree with the links udev and device-mapper would
// make, recorded tool outputs from tests/fixtures/device, and real LUKS
// containers made with cryptsetup.
#pragma once

#include "Utility/Device/Device.h"
#include "support/CommandDoubles.h"
#include "support/TestBed.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {

// The whole class-wide state of ombrix::Device, reset for the test and put
// back when the object goes.
class DeviceModelScope {
public:
  DeviceModelScope();
  ~DeviceModelScope();
  DeviceModelScope(const DeviceModelScope&) = delete;
  DeviceModelScope& operator=(const DeviceModelScope&) = delete;

private:
  std::string lsblk_version_;
  bool lsblk_is_ancient_;
  ombrix::DeviceListPtr device_list_;
  std::string dev_root_;
  std::vector<std::string> mounts_files_;
};

// A directory standing for /dev: Device::dev_root points at it while the
// object lives.
class FakeDevTree {
public:
  FakeDevTree();
  ~FakeDevTree();
  // A regular file at "/dev/<name>" (a device node stand-in).
  void node(const std::string& name);
  // A link at "/dev/<name>" holding `target` as written.
  void link(const std::string& name, const std::string& target);
  const std::string& root() const { return dir_.path(); }

private:
  ScratchDir dir_;
  std::string saved_root_;
};

// The text of tests/fixtures/device/<name>.
std::string device_fixture(const std::string& name);

// lsblk doubles. A newer lsblk answers every call with the fixture; an old
// one refuses the feature test's newer columns like a real old lsblk does.
void add_newer_lsblk(CommandDoubles& doubles, const std::string& output);
void add_old_lsblk(CommandDoubles& doubles, const std::string& output);

// The recorded machine of tests/fixtures/device: a disk with a plain
// partition, an opened LUKS partition (dm-0), an LVM physical volume with two
// volumes (dm-1, dm-2), swap; a second disk whose volume dm-2 also spans it
// (so lsblk prints dm-2 under both parents); a disk sdaa whose name begins
// with sda; a snap loop. Its lsblk (newer or old), df and dmsetup are served
// by doubles, its /dev links by a fake tree and its mounts file is the
// fixture, all while the object lives.
class SampleMachine {
public:
  explicit SampleMachine(bool old_lsblk = false);
  CommandDoubles doubles;

private:
  DeviceModelScope scope_;
  FakeDevTree dev_;
};

// A real LUKS1 container over a loop device (fast key derivation), made
// with the passphrase on cryptsetup's standard input, once udev's record
// shows it. None (with `why`) when that fails; the caller requires root,
// udevd, loop devices and cryptsetup first.
std::unique_ptr<class LoopDevice> make_luks_loop(const std::string& passphrase, std::string* why);

} // namespace quorvin::test
