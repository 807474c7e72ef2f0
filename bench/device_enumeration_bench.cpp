// How much the device model adds to the tools it runs.
//
// First: Device::get_filesystems(true, true) on synthetic machines of 10,
// 100, 1000 and 10000 devices (disks, partitions, opened LUKS mappings; their
// /dev/disk/by-uuid and /dev/mapper links in a fake /dev tree; about half of
// them mounted), with lsblk and df served by plain doubles that only cat a
// file, against the time of just running those same doubles and reading the
// same mounts file and of just making the calls on the /dev tree that the
// model makes (its stats and link reads, which cost what the kernel spends).
// What is left is the model's own work: parsing, indexing and merging.
// Then (root, with udevd: run it under scripts/testbed.sh): the same on the
// real machine with 100 and then 1000 extra real loop devices, against
// running the real lsblk and df.
//
// Prints figures; asserts nothing. The thousand loop devices keep udisksd
// busy for some minutes after the run: tests that wait for udisks are best
// not run at the same time.
#include "Utility/ChildProcess.h"
#include "Utility/Device/Device.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "support/DeviceFixtures.h"
#include "support/LoopDevice.h"
#include "support/TestBed.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::vector<std::string> uuids; // the records' non-empty UUIDs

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
      }
      dev.node(kname);
      if (!uuid.empty())
        uuids.push_back(uuid);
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
    }
    mounts += "proc /proc proc rw 0 0\ntmpfs /run tmpfs rw 0 0\n";
  }
};

// Doubles for lsblk and df that do nothing but print a file: a shell that
// replaces itself with cat, so that what the raw run costs is starting a
// program and reading its output, as with the real tools.
class CatDoubles {
public:
  CatDoubles() : path_("PATH", bin_.path() + ":" + g_getenv("PATH")) {}

  void add(const std::string& name, const std::string& output) {
    const std::string output_path = outputs_ / name;
    write_file(output_path, output);
    const std::string script = bin_ / name;
    write_file(script, "#!/bin/sh\nexec cat -- " + ombrix::file_system::shell_quote(output_path) + "\n");
    ::chmod(script.c_str(), 0755);
  }

private:
  ScratchDir bin_{"quorvin-bench-bin"};
  ScratchDir outputs_{"quorvin-bench-out"};
  ScopedEnv path_;
};

// The calls on the /dev tree that the model makes, timed alone: a stat of
// every UUID's by-uuid link relative to that directory, the /dev/mapper
// listing and a read of each of its links. What the kernel spends on them
// is not the model's own work.
void dev_tree_calls(const std::vector<std::string>& uuids) {
  const int dir = ::open(Device::dev_path("/dev/disk/by-uuid").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& uuid : uuids) {
    struct stat info {};
    ::fstatat(dir, uuid.c_str(), &info, 0);
  }
  ::close(dir);
  for (const std::string& entry : ombrix::file_system::dir_list_names(Device::dev_path("/dev/mapper")))
    ombrix::file_system::file_get_symlink_target(Device::dev_path("/dev/mapper/" + entry));
}

void synthetic_part() {
  std::printf(
      "Synthetic machines: get_filesystems(true, true) vs. running lsblk + df and reading the mounts file\n");
  std::printf("(lsblk and df are doubles that cat a file; /dev calls: the model's stats and link reads\n"
              " on the fake /dev tree, timed alone; own work: model - raw - /dev calls)\n");
  std::printf("%8s %9s %9s %7s %13s %12s %16s\n", "devices", "raw ms", "model ms", "ratio", "/dev calls ms",
              "own work ms", "own work us/dev");
  for (int count : {10, 100, 1000, 10000}) {
    DeviceModelScope scope;
    FakeDevTree dev;
    ScratchDir dir;
    SyntheticMachine machine(count, dev);
    const std::string mounts_path = dir / "mounts";
    write_file(mounts_path, machine.mounts);
    Device::mounts_files = {mounts_path};

    CatDoubles doubles;
    doubles.add("lsblk", machine.lsblk);
    doubles.add("df", machine.df);
    Device::test_lsblk_version();

    size_t records = 0;
    const std::vector<double> ms = interleaved_medians(
        count >= 10000 ? 11 : 21, {[&] { run_raw_commands(mounts_path); },
                                   [&] { records = Device::get_filesystems(true, true)->size(); },
                                   [&] { dev_tree_calls(machine.uuids); }});
    const double raw = ms[0], model = ms[1], calls = ms[2];
    const double own = model - raw - calls;
    std::printf("%8d %9.2f %9.2f %7.2f %13.2f %12.2f %16.2f%s\n", count, raw, model, model / raw, calls, own,
                own * 1000.0 / count,
                records == static_cast<size_t>(count) ? "" : "  (record count differs!)");
  }
}

// Adds real loop devices (ext4, every fifth one mounted) until there are
// `count`; false (said why) when the machine makes no more.
bool add_loop_devices(size_t count, std::vector<std::unique_ptr<LoopDevice>>& loops, const ScratchDir& mnt) {
  while (loops.size() < count) {
    const std::string number = std::to_string(loops.size());
    std::string why;
    auto loop = LoopDevice::create({.size_mb = 8, .fs_type = "ext4", .label = "bench" + number}, &why);
    if (!loop) {
      std::printf("stopped after %zu loop devices: %s\n", loops.size(), why.c_str());
      return false;
    }
    if (loops.size() % 5 == 0)
      loop->mount(mnt / ("m " + number));
    loops.push_back(std::move(loop));
  }
  return true;
}

void real_part() {
  std::printf("\nReal machine with extra loop devices: get_filesystems(true, true) vs. real lsblk + df\n");
  if (!missing_root().empty() || !missing_loop_devices().empty() || !missing_udevd().empty()) {
    std::printf("skipped: %s\n",
                (missing_root() + " " + missing_loop_devices() + " " + missing_udevd()).c_str());
    return;
  }
  std::printf("%8s %8s %12s %12s %8s\n", "loops", "devices", "raw ms", "model ms", "ratio");
  std::vector<std::unique_ptr<LoopDevice>> loops;
  ScratchDir mnt("quorvin-bench-mnt");
  for (size_t count : {100, 1000}) {
    if (!add_loop_devices(count, loops, mnt))
      break;
    DeviceModelScope scope;
    Device::test_lsblk_version();
    size_t records = 0;
    const std::vector<double> ms = interleaved_medians(
        count >= 1000 ? 21 : 41, {[] { run_raw_commands("/proc/mounts"); },
                                  [&] { records = Device::get_filesystems(true, true)->size(); }});
    const double raw = ms[0], model = ms[1];
    std::printf("%8zu %8zu %12.2f %12.2f %8.2f\n", loops.size(), records, raw, model, model / raw);
  }
}

} // namespace

int main() {
  // Each figure as soon as it is measured, also into a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The model logs an error line per enumeration when /dev/mapper is missing;
  // the figures are what counts here.
  ombrix::logging::log_enabled = false;
  synthetic_part();
  real_part();
  return 0;
}
