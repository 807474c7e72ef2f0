// What udev and udisksd say about a block device, held against what the
// device is now: the kernel's size and a probe of its contents (blkid -p).
// Both services take in a change on their own time, after every event that
// parallel tests queued before it, so a loop number that another test has
// just freed is described for a while as the device that had it before.
// The waits here end when the description is this device's own, or with
// what is still out of date once their bound has passed.
#pragma once

#include <string>
#include <vector>

namespace quorvin::test {

// How long a wait allows: udev and udisksd work through the events of every
// parallel test, slowly on a machine loaded by them under the sanitizers.
constexpr int kDeviceViewWaitMs = 60000;

// Announces each device to udev again: a change event, after which udev
// reads it anew. udev notices a write by itself only while it watches the
// device, and it does not while it handles an earlier event of it. Empty, or
// why not.
std::string announce_to_udev(const std::vector<std::string>& devices);

// Waits until udev's record of every device describes what it holds now:
// its file system type, UUID and label, the UUID of its partition table or
// of its entry in its parent's, and for a whole disk the link of its present
// disk sequence number (the record of this attachment, not of an earlier
// one of the same number). Empty when it does, else what the record still
// says.
std::string wait_for_udev_view(const std::vector<std::string>& devices, int timeout_ms = kDeviceViewWaitMs);

// Waits until udisksd's object of every device describes it as it is now:
// its size, file system type, UUID and label, its partition's UUID, a loop
// device's backing file, and the mount points the kernel shows this
// process. Empty when it does, else what udisksd still says.
std::string wait_for_udisks_view(const std::vector<std::string>& devices, int timeout_ms = kDeviceViewWaitMs);

// Empty when udisksd runs on the system bus or the bus can start it; else why not.
std::string missing_udisksd();

} // namespace quorvin::test
