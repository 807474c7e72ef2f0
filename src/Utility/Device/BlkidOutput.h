// The output of /sbin/blkid read into records: one per line of a disk,
// partition or device-mapper path (or a /dev/disk/by-uuid link, whose name is
// the UUID) that carries a UUID, with its LABEL, UUID and TYPE values.
#pragma once

#include "Utility/Device/Device.h"

#include <string>

namespace ombrix::blkid_output {

DeviceListPtr parse(const std::string& output);

} // namespace ombrix::blkid_output
