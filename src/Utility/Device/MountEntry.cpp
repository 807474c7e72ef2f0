/*
 * Builds mount entries and answers two questions about them by plain text search: which subvolume
 * the options name, and which entry sits at a path.
 */
#include "Utility/Device/MountEntry.h"

#include "Utility/Misc.h"

namespace ombrix {

// A null device is accepted and leaves the weak reference empty; read_table() creates its entries
// that way.
MountEntry::MountEntry(const std::shared_ptr<Device>& device_, const std::string& mount_point_,
                       const std::string& mount_options_)
    : device(device_), mount_point(mount_point_), mount_options(mount_options_) {}

MountEntryPtr MountEntry::create(const std::shared_ptr<Device>& device_, const std::string& mount_point_,
                                 const std::string& mount_options_) {
  return std::make_shared<MountEntry>(device_, mount_point_, mount_options_);
}

std::string MountEntry::subvolume_name() const {
  static const std::string kKey = "subvol=";
  const size_t start = mount_options.find(kKey);
  if (start == std::string::npos)
    return "";
  const size_t value = start + kKey.size();
  // With "rw,subvol=/@home,ssd" the value starts at 10 and the comma is at 16, giving "/@home";
  // npos means the option is the last one.
  const size_t end = mount_options.find(',', value);
  const std::string_view options(mount_options);
  return std::string(
      misc::strip_view(options.substr(value, end == std::string::npos ? std::string::npos : end - value)));
}

MountEntryPtr MountEntry::find_entry_by_mount_point(const MountEntryList& entries,
                                                    const std::string& mount_path) {
  for (const MountEntryPtr& entry : entries)
    if (entry->mount_point == mount_path)
      return entry;
  return nullptr;
}

} // namespace ombrix
