// The record of one block device as this system sees it: a disk, a partition,
// an opened LUKS mapping, an LVM volume or a loop device, with what the
// system's own tools say about it.
//
// Records come from `lsblk` (the enumeration), from `df` and the kernel's
// mounts file (carrier records that are merged into the lsblk list by
// file-system UUID) and from `blkid`. The class-wide members hold the result
// of the lsblk feature test and the device cache: the list of the last lsblk
// enumeration, which the name and UUID lookups and the df and mounts-file
// readers search.
//
// The operations are spread over several sources by concern:
//   Device.cpp             construction, computed properties, predicates, the lsblk feature test
//   DeviceEnumeration.cpp  lsblk, /dev links, child linking, dmsetup parents, blkid
//   DeviceLookup.cpp       lookups by path and UUID, alias resolution
//   DeviceSpace.cpp        df, the mounts file, get_filesystems
//   DeviceText.cpp         description texts and the debug tables
//   DeviceReread.cpp       mount-point queries and re-reading one device
//   Gtk/DeviceUdisks.cpp   mounting, unmounting and attaching images through udisks
//                          (library ombrix_device_gtk: failures come up as boxes)
//   Gtk/DeviceDirectCommands.cpp  cryptsetup, mount and umount run directly
//                          (library ombrix_device_gtk: its failures may raise boxes)
//
// Records and the class-wide members are used from one thread at a time (the
// tray's main thread); nothing here locks.
//
// Records are shared (std::shared_ptr). The lists that two records may share
// after a merge or a copy are shared list objects. References that point back
// up (child to parent, mount entry to its device) are weak, so records never
// keep each other alive in a cycle.
#pragma once

#include "Utility/Device/MountEntry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace ombrix {

class Device;
using DevicePtr = std::shared_ptr<Device>;
using DeviceList = std::vector<DevicePtr>;
using DeviceListPtr = std::shared_ptr<DeviceList>;
using StringList = std::vector<std::string>;
using StringListPtr = std::shared_ptr<StringList>;

class Device : public std::enable_shared_from_this<Device> {
public:
  // A new record: empty texts, order -1, zero sizes, no flags, three new
  // empty lists, no parent. Runs the lsblk feature test first.
  static DevicePtr create();
  Device();

  // ---- fields ---------------------------------------------------------------
  std::string device;      // "/dev/<kname>" from lsblk; the resolved path from df and the mounts file
  std::string name;        // lsblk NAME
  std::string kname;       // kernel name (sda5, dm-0)
  std::string pkname;      // parent's kernel name
  std::string mapped_name; // entry name under /dev/mapper
  std::string uuid;        // file-system UUID
  std::string label;       // file-system label exactly as lsblk prints it
  std::string type;        // "disk", "part", "crypt", "loop", "lvm" ... in lower case
  std::string fstype;      // lower case; "luks" and "lvm2" for lsblk's crypto_LUKS and LVM2_member
  int32_t order = -1;      // position among the matched lsblk lines
  std::string vendor;
  std::string model;
  std::string serial;
  std::string revision;
  bool removable = false;
  bool read_only = false;
  int64_t size_bytes = 0;
  int64_t used_bytes = 0;
  int64_t available_bytes = 0;
  std::string system_name;
  MountEntryListPtr mount_points;
  StringListPtr symlinks;
  std::weak_ptr<Device> parent;
  DeviceListPtr children;

  // ---- class-wide values ----------------------------------------------------
  static constexpr double KB = 1000.0;
  static constexpr double MB = KB * 1000;
  static constexpr double GB = MB * 1000;
  static constexpr double KiB = 1024.0;
  static constexpr double MiB = KiB * 1024;
  static constexpr double GiB = MiB * 1024;

  // Empty until the feature test has a result: then lsblk's output, or "ancient".
  static std::string lsblk_version;
  static bool lsblk_is_ancient;
  // The list of the last lsblk enumeration (the very list it returned); none before.
  static DeviceListPtr device_list;
  // The cache's records; an empty list before the first enumeration.
  static const DeviceList& cached_list();

  // Where this process finds the device tree: every "/dev/..." path that the
  // model reads (the /dev/disk/by-uuid and /dev/mapper links) is read below
  // this root. The records keep the "/dev/..." form. Tests point it at a tree
  // of their own.
  static std::string dev_root;
  // The mounts files to try, in order; the first that exists is read.
  static std::vector<std::string> mounts_files;
  // The path at which `logical_path` ("/dev/...") is read under dev_root.
  static std::string dev_path(const std::string& logical_path);

  // ---- the lsblk feature test -----------------------------------------------
  // Decides once per process (once it has a non-empty result) which lsblk
  // column set the enumeration asks for.
  static void test_lsblk_version();

  // ---- computed properties --------------------------------------------------
  int64_t get_free_bytes() const;
  std::string get_size() const;
  std::string get_used() const;
  std::string get_free() const;
  bool get_is_mounted() const;
  std::string get_full_name_with_alias() const;
  std::string get_full_name_with_parent() const;
  std::string get_short_name_with_alias() const;
  std::string get_short_name_with_parent() const;
  std::string get_device_name_with_parent() const;
  double get_used_percent() const;
  std::string get_used_percent_text() const;

  // ---- predicates -----------------------------------------------------------
  bool has_linux_filesystem() const;
  bool is_encrypted_partition() const;    // a LUKS container, locked or not
  bool is_on_encrypted_partition() const; // an opened LUKS mapping
  bool is_lvm_partition() const;
  bool has_children() const;
  bool has_parent() const;
  DevicePtr first_linux_child() const;
  bool is_mounted_at_path(const std::string& subvolname, const std::string& mount_path) const;

  // ---- enumeration (DeviceEnumeration.cpp) ----------------------------------
  // All devices (empty name) or what lsblk prints for one; becomes the cache.
  static DeviceListPtr get_block_devices_using_lsblk(const std::string& dev_name = "");
  static void find_child_devices(const DeviceList& list, const DevicePtr& parent);
  static void find_child_devices_using_dmsetup(const DeviceList& list);
  // Parsed from /sbin/blkid; not a fallback of the lsblk enumeration.
  static DeviceListPtr get_block_devices_using_blkid(const std::string& dev_name = "");

  // ---- lookups (DeviceLookup.cpp) -------------------------------------------
  static DevicePtr find_device_in_list_by_name(const DeviceList& list, const std::string& dev_name);
  static DevicePtr find_device_in_list_by_uuid(const DeviceList& list, const std::string& dev_uuid);
  static DevicePtr get_device_by_uuid(const std::string& uuid);
  static DevicePtr get_device_by_name(const std::string& file_name);
  static std::string get_uuid_by_name(const std::string& device);
  static std::string resolve_device_name(const std::string& dev_alias);

  // ---- space and mounts (DeviceSpace.cpp) -----------------------------------
  static DeviceListPtr get_filesystems(bool get_space, bool get_mounts);
  static DeviceListPtr get_disk_space_using_df(const std::string& dev_name_or_mount_point = "");
  static DeviceListPtr get_mounted_filesystems_using_mtab();
  static DevicePtr get_device_by_path(const std::string& path_to_check);

  // ---- texts (DeviceText.cpp) -----------------------------------------------
  std::string description() const;
  std::string description_formatted() const;
  std::string description_simple() const;
  std::string description_simple_formatted() const;
  std::string description_usage() const;
  std::string description_free() const;
  std::string description_full() const;
  std::string description_full_free() const;
  std::string tooltip_text() const;
  std::string display_name(bool short_name, bool show_label, bool show_parent, bool show_alias) const;
  static void print_device_list(const DeviceList& list);
  static void print_device_mounts(const DeviceList& list);
  static void print_device_disk_space(const DeviceList& list);
  static void print_all_lists();

  // ---- mount points and re-reading (DeviceReread.cpp) -----------------------
  static MountEntryListPtr get_device_mount_points(const std::string& dev_name_or_uuid);
  static bool device_is_mounted(const std::string& dev_name_or_uuid);
  static bool mount_point_in_use(const std::string& mount_point);
  void copy_fields_from(const Device& dev2);
  // Re-reads the machine and refreshes this record from its fresh twin;
  // answers the record itself (none for a record not made by create()).
  DevicePtr query_changes(bool get_space);
  void query_disk_space();

  // ---- udisks (Gtk/DeviceUdisks.cpp) ----------------------------------------
  // These run udisksctl as the user to completion; its output goes to this
  // process's own streams. With a parent window a failure comes up as a modal
  // error box; the caller re-reads the device afterwards.
  //
  // True when the device (a path such as /dev/sdb1) was mounted already,
  // judged by the mounts file, or `udisksctl mount` succeeded.
  static bool automount_udisks(const std::string& dev_name, Gtk::Window* parent_window);
  // True when `udisksctl unmount` succeeded; it runs whether or not the
  // device is mounted.
  static bool unmount_udisks(const std::string& dev_name_or_uuid, Gtk::Window* parent_window);
  // Attaches the image read-only to a new loop device; answers that device
  // from a fresh enumeration, or none. `parent_window` is not used.
  static DevicePtr automount_udisks_iso(const std::string& iso_file_path, Gtk::Window* parent_window);

  // ---- direct commands (Gtk/DeviceDirectCommands.cpp) ------------------------
  // Opens a LUKS container as `mapped_name` ("" for "<kname>_crypt"). With a
  // passphrase it goes to cryptsetup's standard input as root, byte for byte;
  // without one it is asked for in a masked box (with a window) or on the
  // terminal (without one; the program ends with status 0 when nobody has
  // answered after kTerminalPromptSeconds). Answers the opened mapping, or
  // none; the two texts tell what happened, and with a window a box shows
  // them too.
  static DevicePtr luks_unlock(const DevicePtr& luks_device, const std::string& mapped_name,
                               const std::string& passphrase, Gtk::Window* parent_window,
                               std::string& out_message, std::string& out_details);
  // How long the terminal prompt waits for the user, counted from before
  // cryptsetup starts.
  static constexpr int kTerminalPromptSeconds = 20;
  // Closes the open mapping `kname` as root; true when cryptsetup ended with 0.
  static bool luks_lock(const std::string& kname, Gtk::Window* parent_window);
  // Mounts the device (a "/dev..." path or a UUID) at the directory with
  // `mount -o mount_options` (none when empty), after unmounting whatever is
  // there. True when it is mounted there afterwards, or already was with
  // options that contain `mount_options`.
  static bool mount(const std::string& dev_name_or_uuid, const std::string& mount_point,
                    const std::string& mount_options, bool silent = false);
  // Where the device is mounted now, or else where it was just mounted:
  // "<mount_prefix>/<uuid>". "" on failure.
  static std::string automount(const std::string& dev_name_or_uuid, const std::string& mount_options,
                               const std::string& mount_prefix);
  // Unmounts the directory and every mount below it, each before the mount it
  // sits on (the latest mount first). A mount is below the directory when its
  // path is the directory's followed by "/", compared as text. True when
  // nothing is mounted at or below it afterwards.
  static bool unmount(const std::string& mount_point);

private:
  bool is_disk() const { return type == "disk"; }
  DevicePtr parent_record() const { return parent.lock(); }
  bool has_partition_parent() const;
};

} // namespace ombrix
