// Finding records by device path or UUID, in a list or in the device cache,
// and turning an alias under /dev/mapper or /dev/disk into the kernel device
// path that the records carry. Every comparison is of whole strings, exactly.
#include "Utility/Device/Device.h"

#include "Utility/FileSystem.h"
#include "Utility/Misc.h"

namespace ombrix {

namespace {

template <typename Field>
DevicePtr first_with(const DeviceList& list, const std::string& value, Field field) {
  for (const DevicePtr& dev : list)
    if ((*dev).*field == value)
      return dev;
  return nullptr;
}

// Reads one level of link below `dir`; a target that starts with `up` has
// every `up` replaced by "/dev/".
std::optional<std::string> resolve_below(const std::string& alias, const std::string& dir,
                                         const std::string& up) {
  if (!alias.starts_with(dir))
    return std::nullopt;
  std::optional<std::string> target = file_system::file_get_symlink_target(Device::dev_path(alias));
  if (!target || !target->starts_with(up))
    return std::nullopt;
  return misc::string_replace(*target, up, "/dev/");
}

} // namespace

DevicePtr Device::find_device_in_list_by_name(const DeviceList& list, const std::string& dev_name) {
  return first_with(list, dev_name, &Device::device);
}

DevicePtr Device::find_device_in_list_by_uuid(const DeviceList& list, const std::string& dev_uuid) {
  return first_with(list, dev_uuid, &Device::uuid);
}

DevicePtr Device::get_device_by_uuid(const std::string& uuid_) {
  return device_list ? find_device_in_list_by_uuid(*device_list, uuid_) : nullptr;
}

DevicePtr Device::get_device_by_name(const std::string& file_name) {
  return device_list ? find_device_in_list_by_name(*device_list, resolve_device_name(file_name)) : nullptr;
}

std::string Device::get_uuid_by_name(const std::string& device_) {
  DevicePtr found = device_list ? find_device_in_list_by_name(*device_list, device_) : nullptr;
  return found ? found->uuid : "";
}

std::string Device::resolve_device_name(const std::string& dev_alias) {
  if (auto resolved = resolve_below(dev_alias, "/dev/mapper/", "../"))
    return *resolved;
  if (auto resolved = resolve_below(dev_alias, "/dev/disk/", "../../"))
    return *resolved;
  return dev_alias;
}

} // namespace ombrix
