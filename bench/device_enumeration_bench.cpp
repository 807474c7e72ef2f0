// How much the device model adds to the tools it runs.
//
// First: Device::get_filesystems(true, true) on synthetic machines of 10,
// 100, 1000 and 10000 devices (disks, partitions, opened LUKS mappings; their
// /dev/disk/by-uuid and /dev/mapper links in a fake /dev tree; about half of
// them mounted), with lsblk and df served by command doubles, against the
// time of just running those same commands and reading the same mounts file.
// Then (root only): the same on the real machine with 100 extra real loop
// devices, against running the real lsblk and df.
//
// Prints figures; asserts nothing.
#include "Utility/ChildProcess.h"
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "support/CommandDoubles.h"
#include "support/DeviceFixtures.h"
#include "support/LoopDevice.h"
#include "support/TestBed.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace quorvin::test;
using ombrix::Device;

namespace {

constexpr const char* kLsblkColumns =
    "NAME,KNAME,LABEL,UUID,TYPE,FSTYPE,SIZE,MOUNTPOINT,MODEL,RO,HOTPLUG,PKNAME,VENDOR,SERIAL,REV";

double elapsed_ms(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Medians of the tasks, run in turn `runs` times after one warm-up round, so
// that every task sees the same process (its memory holds the device cache
// of the model's last run; starting a child costs more in a larger process)
// and the same load of a machine that others share.
std::vector<double> interleaved_medians(int runs, const std::vector<std::function<void()>>& tasks) {
  std::vector<std::vector<double>> times(tasks.size());
  for (int round = 0; round <= runs; ++round)
    for (size_t t = 0; t < tasks.size(); ++t) {
      const double ms = elapsed_ms(tasks[t]);
      if (round > 0)
        times[t].push_back(ms);
    }
  std::vector<double> medians;
  for (const std::vector<double>& task_times : times)
    medians.push_back(median(task_times));
  return medians;
}

void run_raw_commands(const std::string& mounts_path) {
  ombrix::run_child({"lsblk", "--bytes", "--pairs", "--output", kLsblkColumns});
  ombrix::run_child({"df", "-T", "-B1"});
  ombrix::file_system::file_read(mounts_path);
}

std::string pair_line(const std::string& name, const std::string& kname, const std::string& label,
                      const std::string& uuid, const std::string& type, const std::string& fstype,
                      int64_t size, const std::string& mount, const std::string& pkname) {
  return "NAME=\"" + name + "\" KNAME=\"" + kname + "\" LABEL=\"" + label + "\" UUID=\"" + uuid +
         "\" TYPE=\"" + type + "\" FSTYPE=\"" + fstype + "\" SIZE=\"" + std::to_string(size) +
         "\" MOUNTPOINT=\"" + mount + "\" MODEL=\"Bench Disk     \" RO=\"0\" HOTPLUG=\"0\" PKNAME=\"" +
         pkname + "\" VENDOR=\"ATA     \" SERIAL=\"SN" + kname + "\" REV=\"1.0\"\n";
}

// A machine of `count` devices in groups of ten: a disk, eight partitions,
// and an opened LUKS mapping on the last partition.
struct SyntheticMachine {
  std::string lsblk, df, mounts;
  // The /dev paths the model tests or reads for this machine: one by-uuid
  // path per record, and the alias of every mapping in /dev/mapper, in df
  // and in the mounts file.
  std::vector<std::string> uuid_links, aliases;

  SyntheticMachine(int count, FakeDevTree& dev) {
    df = "Filesystem Type 1B-blocks Used Available Use% Mounted on\n";
    int dm = 0;
    for (int i = 0; i < count; ++i) {
      const int group = i / 10;
      const int slot = i % 10;
      const std::string disk = "vd" + std::to_string(group);
      std::string kname, name, uuid, type, fstype, pkname, mount, source;
      if (slot == 0) {
        kname = name = disk;
        type = "disk";
      } else if (slot < 9) {
        kname = name = disk + "p" + std::to_string(slot);
        type = "part";
        pkname = disk;
        uuid = "uuid-" + kname;
        fstype = slot == 8 ? "crypto_LUKS" : "ext4";
        source = "/dev/" + kname;
      } else {
        kname = "dm-" + std::to_string(dm++);
        name = disk + "p8_crypt";
        type = "crypt";
        pkname = disk + "p8";
        uuid = "uuid-" + kname;
        fstype = "ext4";
        source = "/dev/mapper/" + name;
        dev.link("mapper/" + name, "../" + kname);
        aliases.push_back(source);
      }
      dev.node(kname);
      uuid_links.push_back("/dev/disk/by-uuid/" + uuid);
      if (!uuid.empty())
        dev.link("disk/by-uuid/" + uuid, "../../" + kname);
      if (!uuid.empty() && fstype == "ext4" && slot % 2 == 1)
        mount = "/mnt/bench " + kname;
      lsblk += pair_line(name, kname, slot == 1 ? "Label " + kname : "", uuid, type, fstype, 1000000000LL + i,
                         mount, pkname);
      if (mount.empty())
        continue;
      df += source + " ext4 990000000 " + std::to_string(1000 * i) + " 800000000 1% " + mount + "\n";
      mounts += source + " " + ombrix::misc::string_replace(mount, " ", "\\040") + " ext4 rw,relatime 0 0\n";
      if (type == "crypt")
        aliases.insert(aliases.end(), {source, source});
    }
    mounts += "proc /proc proc rw 0 0\ntmpfs /run tmpfs rw 0 0\n";
  }
};

void synthetic_part() {
  std::printf(
      "Synthetic machines: get_filesystems(true, true) vs. running lsblk + df and reading the mounts file\n");
  std::printf(
      "(/dev checks: the by-uuid existence tests and /dev/mapper link reads the model makes, timed alone;\n"
      " own work: model - raw - /dev checks, per device)\n");
  std::printf("%8s %10s %10s %7s %13s %15s\n", "devices", "raw ms", "model ms", "ratio", "/dev checks ms",
              "own work us/dev");
  for (int count : {10, 100, 1000, 10000}) {
    DeviceModelScope scope;
    FakeDevTree dev;
    ScratchDir dir;
    SyntheticMachine machine(count, dev);
    const std::string mounts_path = dir / "mounts";
    write_file(mounts_path, machine.mounts);
    Device::mounts_files = {mounts_path};

    CommandDoubles doubles;
    doubles.add("lsblk", {.std_out = machine.lsblk, .record_input = false});
    doubles.add("df", {.std_out = machine.df, .record_input = false});
    doubles.activate();
    Device::test_lsblk_version();

    size_t records = 0;
    const std::vector<double> ms = interleaved_medians(
        count >= 10000 ? 11 : 21, {[&] { run_raw_commands(mounts_path); },
                                   [&] { records = Device::get_filesystems(true, true)->size(); },
                                   [&] {
                                     for (const std::string& link : machine.uuid_links)
                                       ombrix::file_system::file_exists(Device::dev_path(link));
                                     ombrix::file_system::dir_list_names(Device::dev_path("/dev/mapper"));
                                     for (const std::string& alias : machine.aliases)
                                       ombrix::file_system::file_get_symlink_target(Device::dev_path(alias));
                                   }});
    const double raw = ms[0], model = ms[1], checks = ms[2];
    std::printf("%8d %10.2f %10.2f %7.2f %13.2f %15.2f%s\n", count, raw, model, model / raw, checks,
                (model - raw - checks) * 1000.0 / count,
                records == static_cast<size_t>(count) ? "" : "  (record count differs!)");
  }
}

void real_part() {
  std::printf(
      "\nReal machine with 100 extra loop devices: get_filesystems(true, true) vs. real lsblk + df\n");
  if (!missing_root().empty() || !missing_loop_devices().empty() || !missing_udevd().empty()) {
    std::printf("skipped: %s\n",
                (missing_root() + " " + missing_loop_devices() + " " + missing_udevd()).c_str());
    return;
  }
  std::vector<std::unique_ptr<LoopDevice>> loops;
  ScratchDir mnt("quorvin-bench-mnt");
  for (int i = 0; i < 100; ++i) {
    std::string why;
    auto loop =
        LoopDevice::create({.size_mb = 8, .fs_type = "ext4", .label = "bench" + std::to_string(i)}, &why);
    if (!loop) {
      std::printf("stopped after %d loop devices: %s\n", i, why.c_str());
      break;
    }
    if (i % 5 == 0)
      loop->mount(mnt / ("m " + std::to_string(i)));
    loops.push_back(std::move(loop));
  }
  DeviceModelScope scope;
  Device::test_lsblk_version();
  size_t records = 0;
  const std::vector<double> ms =
      interleaved_medians(41, {[] { run_raw_commands("/proc/mounts"); },
                               [&] { records = Device::get_filesystems(true, true)->size(); }});
  const double raw = ms[0], model = ms[1];
  std::printf("%8s %12s %12s %8s\n", "devices", "raw ms", "model ms", "ratio");
  std::printf("%8zu %12.2f %12.2f %8.2f\n", records, raw, model, model / raw);
}

} // namespace

int main() {
  // The model logs an error line per enumeration when /dev/mapper is missing;
  // the figures are what counts here.
  ombrix::logging::log_enabled = false;
  synthetic_part();
  real_part();
  return 0;
}
