// Opens a LUKS container with the passphrase asked for on the terminal, the
// way the device model does without a window and without a passphrase.
//
//   luks_terminal_unlock DEVICE
// Prints "returned: <message>" and ends with status 3 when the call returns;
// 2 when the device is not listed.
#include "Utility/Device/Device.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: luks_terminal_unlock DEVICE\n");
    return 2;
  }
  ombrix::DevicePtr container =
      ombrix::Device::find_device_in_list_by_name(*ombrix::Device::get_filesystems(false, true), argv[1]);
  if (!container)
    return 2;
  std::string message;
  std::string details;
  ombrix::Device::luks_unlock(container, "", "", nullptr, message, details);
  std::printf("returned: %s\n", message.c_str());
  return 3;
}
