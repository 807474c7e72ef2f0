// What the tray costs against the smallest indicator program
// (tests/programs/bare_indicator), both hosted by the tests' panel and read
// from the outside over D-Bus, in the same run:
//   - the time from exec to the full menu readable on D-Bus (the tray: its
//     Open and Mount submenus have rows; the bare program: its three items
//     and the rows of its submenu), median of --runs starts each;
//   - the resident memory once idle (VmRSS);
//   - CPU time (utime + stime) and wake-ups (voluntary and involuntary
//     context switches of all threads) over --idle seconds of idling;
//   - the time to rebuild one submenu as a panel sees it: AboutToShow on the
//     item, the LayoutUpdated that follows, GetLayout with the new rows;
//   - then, as root, all of it again with --devices real loop devices (ext4
//     over sparse files), the tray's rebuild being that of "Mount".
// The time the device model itself needs to read the machine's list (in this
// process) is printed beside, since the tray does that at its start.
//
//   tray_startup_bench [--idle SECONDS] [--runs N] [--devices N] [--binary PATH]
//
// Run it inside the test bed (scripts/testbed.sh) for a display and a bus.
// A tray that does not register is reported as such, with the bare figures.
// Prints figures and ratios; asserts nothing.
#include "Utility/Device/Device.h"
#include "support/LoopDevice.h"
#include "support/Panel.h"
#include "support/TestBed.h"
#include "support/TrayProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace quorvin::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct Settings {
  int idle_seconds = 30;
  int runs = 5;
  int devices = 100;
  std::string binary = TrayProcess::quorvin_binary();
};

// One program measured: how to start it, when its menu is complete, which
// submenu to rebuild.
struct Subject {
  std::string name;
  TrayProcess::Options options;
  std::function<bool(const MenuNode&)> menu_complete;
  std::vector<std::string> rebuilt_submenu;
};

bool has_rows(const MenuNode& menu, const std::string& label, size_t at_least = 1) {
  const MenuNode* item = menu.find({label});
  return item != nullptr && item->children.size() >= at_least;
}

Subject bare_subject() {
  Subject bare;
  bare.name = "bare";
  bare.options.binary = std::string(QUORVIN_BINARY_DIR) + "/tests/bare_indicator";
  bare.options.args = {"bench-bare"};
  bare.menu_complete = [](const MenuNode& menu) {
    return menu.children.size() == 3 && has_rows(menu, "Rows");
  };
  bare.rebuilt_submenu = {"Rows"};
  return bare;
}

// With `devices` loop devices present, the Mount submenu holds at least
// that many rows.
Subject tray_subject(const Settings& settings, size_t devices) {
  Subject tray;
  tray.name = "quorvin";
  tray.options.binary = settings.binary;
  tray.menu_complete = [devices](const MenuNode& menu) {
    return has_rows(menu, "Open") && has_rows(menu, "Mount", std::max<size_t>(devices, 1));
  };
  tray.rebuilt_submenu = {"Mount"};
  return tray;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Why a program did not show its menu: it ended (with what) or it is slow.
std::string failure_of(TrayProcess& process, const std::string& what) {
  if (!process.started())
    return "did not start: " + process.start_error();
  std::string why = what;
  if (const std::optional<int> status = process.wait_exit(milliseconds(0))) {
    why += WIFEXITED(*status) ? " (it ended with status " + std::to_string(WEXITSTATUS(*status)) + ")"
                              : " (it was killed by signal " + std::to_string(WTERMSIG(*status)) + ")";
  } else {
    why += " (it still runs)";
  }
  const std::string err = process.std_err();
  if (!err.empty())
    why += "; its last error line: " + err.substr(err.rfind('\n', err.size() - 2) + 1);
  return why;
}

// A started program with its menu complete, kept running for the idle and
// rebuild figures.
struct Running {
  std::unique_ptr<Panel> panel;
  std::unique_ptr<TrayProcess> process;
  double startup_ms = 0;
  std::string failure; // "" when it came up
};

Running start(const Subject& subject) {
  Running running;
  running.panel = std::make_unique<Panel>();
  if (!running.panel->error().empty()) {
    running.failure = "no panel: " + running.panel->error();
    return running;
  }
  running.process = std::make_unique<TrayProcess>(*running.panel, subject.options);
  if (!running.process->wait_registered(milliseconds(15000))) {
    running.failure = failure_of(*running.process, "the tray did not register");
    return running;
  }
  if (!running.panel->wait_for_layout(subject.menu_complete, milliseconds(15000))) {
    running.failure = failure_of(*running.process, "its menu did not complete within 15 s");
    return running;
  }
  running.startup_ms = ms_since(running.process->start_time());
  return running;
}

// ---- figures read from /proc -------------------------------------------------

std::string status_field(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(field + ":", 0) == 0)
      return line.substr(field.size() + 1);
  return "";
}

long long number_in(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

struct Usage {
  double rss_mb = 0;
  double cpu_ms = 0;
  std::map<std::string, long long> switches; // voluntary + involuntary, by thread id
};

// Context switches between two readings: by thread, so that a thread that
// ends in between takes none away (its last ones are lost, its earlier ones
// are not counted twice); a thread that starts counts from zero.
double wake_ups(const Usage& before, const Usage& after) {
  long long total = 0;
  for (const auto& [thread, count] : after.switches) {
    const auto earlier = before.switches.find(thread);
    total += count - (earlier != before.switches.end() ? earlier->second : 0);
  }
  return static_cast<double>(total);
}

Usage usage_of(int pid) {
  Usage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  usage.rss_mb =
      static_cast<double>(number_in(status_field(read_file(proc + "/status").value_or(""), "VmRSS"))) /
      1024.0;
  // utime and stime are fields 14 and 15; the name (field 2) may hold blanks.
  const std::string stat = read_file(proc + "/stat").value_or("");
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
  std::string field;
  long long ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index)
    if (index >= 14)
      ticks += number_in(field);
  usage.cpu_ms = 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    const std::string status = read_file(task.path().string() + "/status").value_or("");
    usage.switches[task.path().filename().string()] =
        number_in(status_field(status, "voluntary_ctxt_switches")) +
        number_in(status_field(status, "nonvoluntary_ctxt_switches"));
  }
  return usage;
}

// ---- measurements ------------------------------------------------------------

// Medians of `runs` start-ups, the subjects started in turn so that both see
// the same load of a machine that others share.
std::vector<std::optional<double>> startup_medians(const std::vector<Subject>& subjects, int runs,
                                                   std::vector<std::string>& failures) {
  std::vector<std::vector<double>> times(subjects.size());
  failures.assign(subjects.size(), "");
  for (int run = 0; run < runs; ++run)
    for (size_t s = 0; s < subjects.size(); ++s) {
      if (!failures[s].empty())
        continue;
      Running running = start(subjects[s]);
      if (!running.failure.empty())
        failures[s] = running.failure;
      else
        times[s].push_back(running.startup_ms);
    }
  std::vector<std::optional<double>> medians;
  for (size_t s = 0; s < subjects.size(); ++s)
    medians.push_back(failures[s].empty() ? std::optional<double>(median(times[s])) : std::nullopt);
  return medians;
}

// AboutToShow on the submenu's item, then its LayoutUpdated, then GetLayout
// with the new rows; the median of `times` rebuilds.
std::optional<double> rebuild_ms(Panel& panel, const std::vector<std::string>& path, int times) {
  std::vector<double> samples;
  for (int i = 0; i < times; ++i) {
    const MenuNode before = panel.layout();
    const MenuNode* item = before.find(path);
    if (item == nullptr)
      return std::nullopt;
    const int32_t first_row = item->children.empty() ? -1 : item->children.front().id;
    const uint64_t seen = panel.layout_updates();
    const Clock::time_point start = Clock::now();
    panel.about_to_show(item->id);
    if (!panel.wait_for_layout_update(seen, milliseconds(5000)))
      return std::nullopt;
    const MenuNode after = panel.layout(item->id);
    samples.push_back(ms_since(start));
    if (after.children.empty() || after.children.front().id == first_row)
      return std::nullopt; // not rebuilt: the figure would mean nothing
  }
  return median(samples);
}

std::string figure(const std::optional<double>& value, int decimals = 1) {
  if (!value)
    return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

void print_row(const std::string& what, const std::optional<double>& bare, const std::optional<double>& tray,
               int decimals = 1) {
  const std::optional<double> ratio =
      bare && tray && *bare > 0 ? std::optional<double>(*tray / *bare) : std::nullopt;
  std::printf("  %-34s %12s %12s %8s\n", what.c_str(), figure(bare, decimals).c_str(),
              figure(tray, decimals).c_str(), figure(ratio, 2).c_str());
}

double device_list_read_ms() {
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) {
    // As at the tray's start: the lsblk version test runs first.
    ombrix::Device::lsblk_version.clear();
    const Clock::time_point start = Clock::now();
    ombrix::Device::get_filesystems(true, true);
    samples.push_back(ms_since(start));
  }
  return median(samples);
}

// Every figure for the bare program and the tray, with `devices` loop
// devices present on the machine.
void measure(const Settings& settings, size_t devices) {
  const std::vector<Subject> subjects = {bare_subject(), tray_subject(settings, devices)};
  std::vector<std::string> failures;
  const std::vector<std::optional<double>> startup = startup_medians(subjects, settings.runs, failures);
  const double device_read = device_list_read_ms();

  // One more start of each, both idling through the same seconds.
  std::vector<Running> running;
  for (const Subject& subject : subjects)
    running.push_back(failures[running.size()].empty() ? start(subject) : Running{});
  std::this_thread::sleep_for(std::chrono::seconds(2)); // let start-up work settle
  std::vector<std::optional<Usage>> before;
  for (const Running& r : running)
    before.push_back(r.process && r.failure.empty() ? std::optional<Usage>(usage_of(r.process->pid()))
                                                    : std::nullopt);
  std::this_thread::sleep_for(std::chrono::seconds(settings.idle_seconds));
  std::vector<std::optional<Usage>> after;
  for (size_t s = 0; s < running.size(); ++s)
    after.push_back(before[s] ? std::optional<Usage>(usage_of(running[s].process->pid())) : std::nullopt);
  std::vector<std::optional<double>> rebuild;
  for (size_t s = 0; s < running.size(); ++s)
    rebuild.push_back(before[s] ? rebuild_ms(*running[s].panel, subjects[s].rebuilt_submenu, 10)
                                : std::nullopt);

  auto field = [&](size_t s, const std::function<double(const Usage&, const Usage&)>& value) {
    return before[s] && after[s] ? std::optional<double>(value(*before[s], *after[s])) : std::nullopt;
  };
  auto row = [&](const std::string& what, const std::function<double(const Usage&, const Usage&)>& value,
                 int decimals = 1) { print_row(what, field(0, value), field(1, value), decimals); };

  std::printf("\n%zu extra loop devices; start-ups: median of %d each\n", devices, settings.runs);
  std::printf("  %-34s %12s %12s %8s\n", "", "bare", "quorvin", "ratio");
  print_row("exec to full menu on D-Bus (ms)", startup[0], startup[1]);
  row("RSS once idle (MB)", [](const Usage&, const Usage& a) { return a.rss_mb; });
  row("CPU over " + std::to_string(settings.idle_seconds) + " idle s (ms)",
      [](const Usage& b, const Usage& a) { return a.cpu_ms - b.cpu_ms; });
  row("wake-ups over " + std::to_string(settings.idle_seconds) + " idle s", wake_ups, 0);
  print_row("submenu rebuild, median of 10 (ms)", rebuild[0], rebuild[1], 2);
  std::printf("  device list read by the model here: %.1f ms", device_read);
  if (startup[0])
    std::printf(" (start-up goal for the tray: at most %.1f ms)", 1.3 * *startup[0] + device_read);
  std::printf("\n");
  for (size_t s = 0; s < subjects.size(); ++s)
    if (!failures[s].empty())
      std::printf("  %s: %s\n", subjects[s].name.c_str(), failures[s].c_str());
}

std::vector<std::unique_ptr<LoopDevice>> make_loop_devices(int count) {
  std::vector<std::unique_ptr<LoopDevice>> loops;
  for (int i = 0; i < count; ++i) {
    std::string why;
    auto loop =
        LoopDevice::create({.size_mb = 8, .fs_type = "ext4", .label = "bench" + std::to_string(i)}, &why);
    if (!loop) {
      std::printf("stopped after %d loop devices: %s\n", i, why.c_str());
      break;
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--idle")
      settings.idle_seconds = std::stoi(value);
    else if (name == "--runs")
      settings.runs = std::max(1, std::stoi(value));
    else if (name == "--devices")
      settings.devices = std::stoi(value);
    else if (name == "--binary")
      settings.binary = value;
  }
  return settings;
}

} // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  if (!missing_display().empty() || !missing_session_bus().empty()) {
    std::printf("needs a display and a session bus: run it through scripts/testbed.sh\n");
    return 0;
  }
  std::printf("tray start-up and idle costs: %s against tests/programs/bare_indicator\n",
              settings.binary.c_str());
  // The tray reads its row images from where it is installed to; without
  // them its menus are cheaper to build and export than a user's.
  const std::string images = std::string(QUORVIN_DATADIR) + "/quorvin/images";
  if (!std::filesystem::is_directory(images))
    std::printf("NOTE: no images in %s, so the tray's rows have none: install first for a user's figures\n",
                images.c_str());
  measure(settings, 0);

  const std::string missing = missing_loop_devices() + (missing_udevd().empty() ? "" : " " + missing_udevd());
  if (settings.devices <= 0)
    return 0;
  if (!missing.empty()) {
    std::printf("\nno run with %d loop devices: %s\n", settings.devices, missing.c_str());
    return 0;
  }
  const std::vector<std::unique_ptr<LoopDevice>> loops = make_loop_devices(settings.devices);
  measure(settings, loops.size());
  return 0;
}
