// The lsblk enumeration, the links under /dev that name its records, the
// parent/child links between them, the parents of device-mapper devices for an
// old lsblk, and the blkid parser.
//
// The enumeration has to stay cheap on machines with thousands of devices
// (snap loops, storage servers): every "first record whose ... equals" search
// is answered from a map built once per enumeration, with the same first-match
// answer that a walk of the list would give.
#include "Utility/Device/Device.h"

#include "Utility/Device/BlkidOutput.h"
#include "Utility/Device/DeviceScan.h"
#include "Utility/Device/FirstMatchIndex.h"
#include "Utility/Device/LsblkPattern.h"
#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

namespace ombrix {

using file_system::shell_quote;
using logging::log_debug;

namespace {

std::string lsblk_command(bool ancient) {
  std::string command = "lsblk --bytes --pairs --output ";
  const std::vector<std::string>& columns = ancient ? kLsblkOldColumns : kLsblkNewerColumns;
  for (size_t k = 0; k < columns.size(); ++k)
    command += (k == 0 ? "" : ",") + columns[k];
  return command;
}

LsblkPattern& lsblk_pattern(bool ancient) {
  static LsblkPattern newer(kLsblkNewerColumns, {"RO", "HOTPLUG"});
  static LsblkPattern old(kLsblkOldColumns, {"RO", "RM"});
  return ancient ? old : newer;
}

std::string lsblk_fstype(std::string_view captured) {
  std::string fstype = text::ascii_down(misc::strip_view(captured));
  if (fstype == "crypto_luks")
    return "luks";
  if (fstype == "lvm2_member")
    return "lvm2";
  return fstype;
}

// One record from the groups of a matched line, in column order.
DevicePtr record_from_groups(const std::vector<std::string_view>& groups, bool ancient, int32_t order) {
  DevicePtr dev = Device::create();
  dev->name = misc::strip_view(groups[0]);
  dev->kname = misc::strip_view(groups[1]);
  dev->label = std::string(groups[2]);
  dev->uuid = misc::strip_view(groups[3]);
  dev->type = text::ascii_down(misc::strip_view(groups[4]));
  dev->fstype = lsblk_fstype(groups[5]);
  dev->size_bytes = text::parse_int64(misc::strip_view(groups[6]));
  if (std::string mount_point(misc::strip_view(groups[7])); !mount_point.empty())
    dev->mount_points->push_back(MountEntry::create(dev, mount_point, ""));
  dev->model = misc::strip_view(groups[8]);
  dev->read_only = misc::strip_view(groups[9]) == "1";
  dev->removable = misc::strip_view(groups[10]) == "1";
  if (!ancient) {
    dev->pkname = misc::strip_view(groups[11]);
    dev->vendor = misc::strip_view(groups[12]);
    dev->serial = misc::strip_view(groups[13]);
    dev->revision = misc::strip_view(groups[14]);
  }
  dev->order = order;
  dev->device = "/dev/" + dev->kname;
  return dev;
}

// A UUID that names an entry of the by-uuid directory itself.
bool is_entry_name(const std::string& uuid) {
  return uuid.find('/') == std::string::npos && uuid.find('\0') == std::string::npos;
}

// Adds "/dev/disk/by-uuid/<uuid>" to every record whose link there leads to
// something that is not a directory. A record without a UUID has none; the
// others cost one stat relative to the opened directory.
void add_uuid_links(const DeviceList& list) {
  const std::string by_uuid = "/dev/disk/by-uuid/";
  const int dir = ::open(Device::dev_path("/dev/disk/by-uuid").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const DevicePtr& dev : list) {
    if (dev->uuid.empty())
      continue;
    if (dir >= 0 && is_entry_name(dev->uuid)) {
      struct stat info {};
      if (::fstatat(dir, dev->uuid.c_str(), &info, 0) == 0 && !S_ISDIR(info.st_mode))
        dev->symlinks->push_back(by_uuid + dev->uuid);
      continue;
    }
    const std::string link = file_system::path_combine(by_uuid, dev->uuid);
    if (file_system::file_exists(Device::dev_path(link)))
      dev->symlinks->push_back(link);
  }
  if (dir >= 0)
    ::close(dir);
}

void add_mapper_links(const DeviceList& list, device_scan::MapperLinks& links) {
  const std::string mapper = "/dev/mapper";
  const FirstMatchIndex by_device(list, &Device::device);
  for (const std::string& entry : file_system::dir_list_names(Device::dev_path(mapper))) {
    if (entry == "control")
      continue;
    const std::string path = mapper + "/" + entry;
    std::optional<std::string> target = file_system::file_get_symlink_target(Device::dev_path(path));
    links.add(entry, target);
    if (!target)
      continue;
    DevicePtr dev = by_device.find(misc::string_replace(*target, "..", "/dev"));
    if (!dev)
      continue;
    dev->mapped_name = path.substr(mapper.size() + 1);
    dev->symlinks->push_back(path);
    if (logging::log_debug_wanted())
      log_debug(text::printf_text("found link: %s -> %s", path.c_str(), dev->device.c_str()));
  }
}

// Whether `parent` takes its children by kernel-name prefix (an old lsblk
// has no parent column, so a disk's partitions are found by their names).
bool links_by_name_prefix(const Device& parent) {
  return Device::lsblk_is_ancient && parent.type == "disk";
}

bool is_prefix_child(const Device& parent, const Device& child) {
  return child.kname != parent.kname && child.kname.compare(0, parent.kname.size(), parent.kname) == 0;
}

void adopt(const DevicePtr& parent, const DevicePtr& child, bool rename) {
  parent->children->push_back(child);
  child->parent = parent;
  if (!rename)
    return;
  child->pkname = parent->kname;
  log_debug(text::printf_text("%s -> %s", parent->kname.c_str(), child->kname.c_str()));
}

// Links a whole list as calling Device::find_child_devices for every record
// in list order would, without walking the list once per record: records are
// found by parent kernel name (and, for an old lsblk, by kernel-name prefix)
// through indexes that follow the renames that linking makes.
class ChildLinker {
public:
  explicit ChildLinker(const DeviceList& list) : list_(list) {
    by_pkname_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      by_pkname_[list[i]->pkname].push_back(i);
    if (!Device::lsblk_is_ancient)
      return;
    for (size_t i = 0; i < list.size(); ++i)
      by_kname_.emplace_back(list[i]->kname, i);
    std::sort(by_kname_.begin(), by_kname_.end());
  }

  void link_all() {
    for (const DevicePtr& parent : list_) {
      if (links_by_name_prefix(*parent))
        link_by_prefix(parent);
      else
        link_by_pkname(parent);
    }
  }

private:
  void link_by_pkname(const DevicePtr& parent) {
    auto bucket = by_pkname_.find(parent->kname);
    if (bucket == by_pkname_.end())
      return;
    for (size_t i : bucket->second)
      adopt(parent, list_[i], false);
  }

  void link_by_prefix(const DevicePtr& parent) {
    std::vector<size_t> found;
    for (auto it =
             std::lower_bound(by_kname_.begin(), by_kname_.end(), std::make_pair(parent->kname, size_t{0}));
         it != by_kname_.end() && it->first.compare(0, parent->kname.size(), parent->kname) == 0; ++it)
      if (it->first != parent->kname)
        found.push_back(it->second);
    std::sort(found.begin(), found.end());
    for (size_t i : found) {
      move_bucket(i, list_[i]->pkname, parent->kname);
      adopt(parent, list_[i], true);
    }
  }

  void move_bucket(size_t i, const std::string& from, const std::string& to) {
    if (from == to)
      return;
    std::vector<size_t>& old_bucket = by_pkname_[from];
    old_bucket.erase(std::lower_bound(old_bucket.begin(), old_bucket.end(), i));
    std::vector<size_t>& new_bucket = by_pkname_[to];
    new_bucket.insert(std::lower_bound(new_bucket.begin(), new_bucket.end(), i), i);
  }

  const DeviceList& list_;
  std::unordered_map<std::string, std::vector<size_t>> by_pkname_; // indexes in list order
  std::vector<std::pair<std::string, size_t>> by_kname_;           // sorted, old lsblk only
};

} // namespace

namespace device_scan {

void MapperLinks::add(const std::string& entry, const std::optional<std::string>& target) {
  targets_.insert_or_assign(entry, target);
}

std::string MapperLinks::resolve(const std::string& alias) const {
  static const std::string kMapper = "/dev/mapper/";
  if (alias.starts_with(kMapper)) {
    auto found = targets_.find(alias.substr(kMapper.size()));
    if (found != targets_.end()) {
      const std::optional<std::string>& target = found->second;
      return target && target->starts_with("../") ? misc::string_replace(*target, "../", "/dev/") : alias;
    }
  }
  return Device::resolve_device_name(alias);
}

DeviceListPtr enumerate(const std::string& dev_name, MapperLinks& links) {
  Device::test_lsblk_version();
  auto list = std::make_shared<DeviceList>();
  const bool ancient = Device::lsblk_is_ancient;

  // "--" keeps a name that begins with "-" from being read as an option.
  std::string command = lsblk_command(ancient);
  if (!dev_name.empty())
    command += " -- " + shell_quote(dev_name);
  if (logging::log_debug_to_console) {
    log_debug("");
    log_debug(command);
  }
  CommandResult result = process_helper::exec_sync(command);

  LsblkPattern& pattern = lsblk_pattern(ancient);
  std::vector<std::string_view> groups;
  const std::string output = std::move(result.std_out).value_or("");
  const std::vector<std::string_view> lines = misc::split(output, "\n");
  list->reserve(lines.size());
  for (std::string_view line : lines) {
    if (text::is_blank(line))
      continue;
    if (pattern.match(line, groups))
      list->push_back(record_from_groups(groups, ancient, static_cast<int32_t>(list->size())));
    else
      log_debug("no-match: " + std::string(line));
  }

  add_uuid_links(*list);
  add_mapper_links(*list, links);
  Device::device_list = list;
  ChildLinker(*list).link_all();
  if (ancient)
    Device::find_child_devices_using_dmsetup(*list);

  log_debug(text::printf_text("Device: get_block_devices_using_lsblk(): %d", static_cast<int>(list->size())));
  return list;
}

} // namespace device_scan

DeviceListPtr Device::get_block_devices_using_lsblk(const std::string& dev_name) {
  device_scan::MapperLinks links;
  return device_scan::enumerate(dev_name, links);
}

void Device::find_child_devices(const DeviceList& list, const DevicePtr& parent) {
  g_return_if_fail(parent != NULL);
  const bool by_prefix = links_by_name_prefix(*parent);
  for (const DevicePtr& dev : list) {
    if (by_prefix ? is_prefix_child(*parent, *dev) : dev->pkname == parent->kname)
      adopt(parent, dev, by_prefix);
  }
}

void Device::find_child_devices_using_dmsetup(const DeviceList& list) {
  CommandResult result = process_helper::exec_sync("dmsetup deps -o blkdevname");
  const FirstMatchIndex by_kname(list, &Device::kname);
  const FirstMatchIndex by_mapped_name(list, &Device::mapped_name);

  // The mapping's name before the first colon, the device it depends on
  // inside the last pair of parentheses.
  static GRegex* deps = g_regex_new("([^:]*)\\:.*\\((.*)\\)", static_cast<GRegexCompileFlags>(0),
                                    static_cast<GRegexMatchFlags>(0), nullptr);
  const std::string output = result.std_out.value_or("");
  for (std::string_view piece : misc::split(output, "\n")) {
    if (text::is_blank(piece))
      continue;
    const std::string line(piece);
    GMatchInfo* info = nullptr;
    if (!g_regex_match(deps, line.c_str(), static_cast<GRegexMatchFlags>(0), &info)) {
      g_match_info_free(info);
      log_debug("no-match: " + line);
      continue;
    }
    const glib::Block<gchar> mapping(g_match_info_fetch(info, 1));
    const glib::Block<gchar> depends_on(g_match_info_fetch(info, 2));
    const std::string child_name(misc::strip_view(mapping.get()));
    const std::string parent_kname(misc::strip_view(depends_on.get()));
    g_match_info_free(info);

    DevicePtr parent = by_kname.find(parent_kname);
    DevicePtr child = by_mapped_name.find(child_name);
    if (!parent || !child)
      continue;
    child->pkname = parent->kname;
    log_debug(text::printf_text("%s -> %s", parent->kname.c_str(), child->kname.c_str()));
  }
}

DeviceListPtr Device::get_block_devices_using_blkid(const std::string& dev_name) {
  std::string command = "/sbin/blkid";
  if (!dev_name.empty())
    command += " -- " + shell_quote(dev_name);
  if (logging::log_debug_to_console)
    log_debug(command);

  CommandResult result = process_helper::exec_script_sync(command);
  if (result.status != 0) {
    std::string message = std::string("blkid: ") + _("Failed to get partition list");
    if (!dev_name.empty())
      message += ": " + dev_name;
    logging::log_error(message);
    return std::make_shared<DeviceList>();
  }
  DeviceListPtr list = blkid_output::parse(result.std_out.value_or(""));
  log_debug(text::printf_text("Device: get_block_devices_using_blkid(): %d", static_cast<int>(list->size())));
  return list;
}

} // namespace ombrix
