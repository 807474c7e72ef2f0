// The devices the tray never unmounts or locks: those that carry the running
// system (its root, boot, EFI or home file system, or swap).
#pragma once

#include "Utility/Device/Device.h"

namespace quorvin {

// True when the device has at least one mount entry and one of its entries
// is mounted at exactly "/", "/boot", "/boot/efi" or "/home", or has the file
// system type "swap".
bool is_system_device(const ombrix::Device& dev);

} // namespace quorvin
