/*
 * Gives a test its own picture of the machine's block devices by swapping the static state of
 * ombrix::Device and putting it back on destruction. SampleMachine combines the parts: its scope
 * saves the state, its fake tree redirects dev_root, and its constructor fills that tree, installs
 * doubles for lsblk, df and dmsetup, and selects the mounts fixture. make_luks_loop instead
 * formats a real loop device and hands it over once udev has caught up.
 */
#include "support/DeviceFixtures.h"

#include "support/LoopDevice.h"

#include <glib.h>
#include <unistd.h>

namespace quorvin::test {

using ombrix::Device;

// dev_root and mounts_files are saved but keep their current values; the other three are cleared
// so that no earlier version check or device list leaks into the test.
DeviceModelScope::DeviceModelScope()
    : lsblk_version_(Device::lsblk_version), lsblk_is_ancient_(Device::lsblk_is_ancient),
      device_list_(Device::device_list), dev_root_(Device::dev_root), mounts_files_(Device::mounts_files) {
  Device::lsblk_version.clear();
  Device::lsblk_is_ancient = false;
  Device::device_list.reset();
}

DeviceModelScope::~DeviceModelScope() {
  Device::lsblk_version = lsblk_version_;
  Device::lsblk_is_ancient = lsblk_is_ancient_;
  Device::device_list = device_list_;
  Device::dev_root = dev_root_;
  Device::mounts_files = mounts_files_;
}

FakeDevTree::FakeDevTree() : dir_("quorvin-dev"), saved_root_(Device::dev_root) {
  Device::dev_root = dir_.path();
}

FakeDevTree::~FakeDevTree() {
  Device::dev_root = saved_root_;
}

void FakeDevTree::node(const std::string& name) {
  write_file(dir_ / name, "");
}

// The target need not exist, so dangling links can be made too. Parent directories are created
// first because symlink() does not make them.
void FakeDevTree::link(const std::string& name, const std::string& target) {
  const std::string path = dir_ / name;
  gchar* parent = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(parent, 0755);
  g_free(parent);
  ::symlink(target.c_str(), path.c_str());
}

std::string device_fixture(const std::string& name) {
  return read_file(std::string(QUORVIN_TEST_FIXTURES) + "/device/" + name).value_or("");
}

void add_newer_lsblk(CommandDoubles& doubles, const std::string& output) {
  doubles.add("lsblk", {.std_out = output});
}

void add_old_lsblk(CommandDoubles& doubles, const std::string& output) {
  CommandDoubles::Reply reply;
  // The double's canned output is in "$records/out" (see CommandDoubles).
  reply.body = "case \"$*\" in *HOTPLUG*) echo \"lsblk: unknown column: HOTPLUG\" >&2; exit 1;; esac\n"
               "cat \"$records/out\"";
  reply.std_out = output;
  doubles.add("lsblk", reply);
}

SampleMachine::SampleMachine(bool old_lsblk) {
  for (const char* node : {"sda", "sda1", "sda2", "sda3", "sda4", "sdb", "sdb1", "sdaa", "sdaa1", "dm-0",
                           "dm-1", "dm-2", "loop0", "mapper/control", "mapper/not-a-link"})
    dev_.node(node);
  const std::vector<std::pair<std::string, std::string>> by_uuid = {
      {"1111-aaaa", "sda1"}, {"2222-luks", "sda2"}, {"3333-home", "dm-0"},
      {"4444-pv", "sda3"},   {"5555-root", "dm-1"}, {"6666-data", "dm-2"},
      {"7777-swap", "sda4"}, {"9999-aa", "sdaa1"},  {"aaaa-snap", "loop0"}};
  // The links lie two directories below the root, so "../../sda1" leads back to the node sda1.
  for (const auto& [uuid, kname] : by_uuid)
    dev_.link("disk/by-uuid/" + uuid, "../../" + kname);
  dev_.link("mapper/sda2_crypt", "../dm-0");
  dev_.link("mapper/vg-root", "../dm-1");
  dev_.link("mapper/vg-data", "../dm-2");
  dev_.link("mapper/gone", "../dm-9");

  if (old_lsblk)
    add_old_lsblk(doubles, device_fixture("lsblk-old.txt"));
  else
    add_newer_lsblk(doubles, device_fixture("lsblk-newer.txt"));
  doubles.add("df", {.std_out = device_fixture("df.txt")});
  doubles.add("dmsetup", {.std_out = device_fixture("dmsetup-deps.txt")});
  doubles.activate();
  Device::mounts_files = {"/nonexistent/mounts", std::string(QUORVIN_TEST_FIXTURES) + "/device/mounts.txt"};
}

std::unique_ptr<LoopDevice> make_luks_loop(const std::string& passphrase, std::string* why) {
  std::unique_ptr<LoopDevice> loop = LoopDevice::create({.size_mb = 24, .fs_type = ""}, why);
  if (!loop)
    return nullptr;
  std::string err;
  // With --key-file=- cryptsetup takes standard input as the key, so the passphrase is passed
  // without a line feed, which would become part of it.
  if (run({"cryptsetup", "luksFormat", "--type", "luks1", "--pbkdf-force-iterations", "1000", "--batch-mode",
           "--key-file=-", loop->path()},
          nullptr, &err, passphrase) != 0) {
    if (why != nullptr)
      *why = "cryptsetup luksFormat failed: " + err;
    return nullptr;
  }
  // Returning null from here on also destroys the loop object, since the unique_ptr still owns it.
  if (const std::string lag = loop->wait_for_udev(); !lag.empty()) {
    if (why != nullptr)
      *why = lag;
    return nullptr;
  }
  return loop;
}

} // namespace quorvin::test
