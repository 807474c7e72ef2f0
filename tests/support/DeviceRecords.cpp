/*
 * Builds Device records field by field and links them both ways: the child holds its parent, and
 * the parent's children list holds the child.
 */
#include "support/DeviceRecords.h"

namespace quorvin::test {

ombrix::DevicePtr add_device_record(ombrix::DeviceList& list, const std::string& kname,
                                    const std::string& type, const std::string& fstype,
                                    const ombrix::DevicePtr& parent, int64_t size_bytes) {
  ombrix::DevicePtr dev = ombrix::Device::create();
  dev->kname = kname;
  dev->name = kname;
  dev->device = "/dev/" + kname;
  dev->type = type;
  dev->fstype = fstype;
  dev->size_bytes = size_bytes;
  if (parent) {
    dev->pkname = parent->kname;
    dev->parent = parent;
    parent->children->push_back(dev);
  }
  // The list is flat: children go in beside their parents, in the order of the calls.
  list.push_back(dev);
  return dev;
}

void add_mount_entry(const ombrix::DevicePtr& dev, const std::string& mount_point) {
  // The entry is given the device it is stored under as well as the mount point.
  dev->mount_points->push_back(ombrix::MountEntry::create(dev, mount_point, ""));
}

} // namespace quorvin::test
