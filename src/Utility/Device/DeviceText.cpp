// The texts a device describes itself with (menu labels, the usage and
// free-space lines, the tooltip, a display name of chosen parts) and the
// debug tables that dump device lists.
//
// Values are inserted as they stand: the markup variants are meant for
// callers that know the fields are plain, and the tray escapes the plain
// variants itself before it puts them into markup.
#include "Utility/Device/Device.h"

#include "Utility/Device/TextHelpers.h"
#include "Utility/FileSystem.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"

namespace ombrix {

using logging::log_debug;

namespace {

// Clamps zero and negative sizes to 0. Cast directly, -1 would wrap to the largest 64-bit value
// and be shown as an enormous size.
uint64_t byte_count(int64_t size) {
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// A size in decimal units with the unit shown.
std::string size_text(int64_t size, int decimals) {
  return file_system::format_file_size(byte_count(size), false, "", true, decimals);
}

// Removes just the two bold tags, wherever they stand, so a label that itself holds "<b>" loses it
// too. Other markup stays.
std::string without_bold(const std::string& markup) {
  return misc::string_replace(misc::string_replace(markup, "<b>", ""), "</b>", "");
}

// Vendor and model after one blank each, then the size: alone as
// "<size> Device" when nothing stands before it, else in parentheses.
std::string disk_identity(const Device& dev, std::string text) {
  // Each part brings its own leading blank, so an absent one leaves no gap. "sda" with vendor
  // "ATA" and model "X1" becomes "sda ATA X1 (<size>)". An empty start leaves a leading blank that
  // the caller has to strip.
  if (!dev.vendor.empty())
    text += " " + dev.vendor;
  if (!dev.model.empty())
    text += " " + dev.model;
  if (dev.size_bytes > 0) {
    const std::string size = size_text(dev.size_bytes, 0);
    text += text::is_blank(text) ? size + " Device" : " (" + size + ")";
  }
  return text;
}

// Pads the caption to 15 places so the colons line up: "Device" gets nine blanks. The width is a
// minimum, so a longer translated caption is not cut but pushes its colon to the right.
std::string tooltip_line(const char* caption, const std::string& value) {
  return text::printf_text("%-15s: %s\n", caption, value.c_str());
}

// Unlike byte_count, which turns an unknown size into 0, this shows zero and negative sizes as
// "N/A".
std::string size_or_na(int64_t size) {
  return size > 0 ? size_text(size, 1) : "N/A";
}

void debug_table_rule() {
  log_debug(std::string(100, '-'));
}

} // namespace

// A disk is named by its kernel name, vendor and model; anything else by its short name with
// parent, label and file system. A partition with label "root" and type "ext4" reads "<b>name</b>
// (root) ~ ext4 (<size>)".
std::string Device::description_formatted() const {
  if (is_disk()) {
    std::string text = "<b>" + kname + "</b> ~";
    if (!vendor.empty())
      text += " " + vendor;
    if (!model.empty())
      text += " " + model;
    if (size_bytes > 0)
      text += " (" + size_text(size_bytes, 0) + ")";
    return std::string(misc::strip_view(text));
  }
  std::string text = "<b>" + get_short_name_with_parent() + "</b>";
  if (!label.empty())
    text += " (" + label + ")";
  if (!fstype.empty())
    text += " ~ " + fstype;
  if (size_bytes > 0)
    text += " (" + size_text(size_bytes, 0) + ")";
  return std::string(misc::strip_view(text));
}

// Derived from the markup form, so a change to the wording there reaches both.
std::string Device::description() const {
  return without_bold(description_formatted());
}

// Starting from empty text leaves the disk's kernel name out. With neither vendor nor model the
// result is "<size> Device", and with no size either it is empty.
std::string Device::description_simple_formatted() const {
  if (is_disk())
    return std::string(misc::strip_view(disk_identity(*this, "")));
  return description_formatted();
}

std::string Device::description_simple() const {
  return without_bold(description_simple_formatted());
}

// An empty used text stands for unknown usage and gives an empty result, which callers can test
// for.
std::string Device::description_usage() const {
  const std::string used = get_used();
  if (used.empty())
    return "";
  return used + " / " + get_size() + " used (" + get_used_percent_text() + ")";
}

// Whether usage is known decides if there is a text at all, though the figures are free and total
// size. Both are formatted with "g", so the unit is written once, after the second figure.
std::string Device::description_free() const {
  if (get_used().empty())
    return "";
  return file_system::format_file_size(byte_count(get_free_bytes()), false, "g", false, 1) + " / " +
         file_system::format_file_size(byte_count(size_bytes), false, "g", true, 1) + " free";
}

std::string Device::description_full() const {
  std::string text = device;
  if (!label.empty())
    text += " (" + label + ")";
  if (!uuid.empty())
    text += " ~ " + uuid;
  if (!fstype.empty())
    text += " ~ " + fstype;
  // The same test as in description_usage, so the separator is not added with nothing after it.
  if (!get_used().empty())
    text += " ~ " + description_usage();
  return text;
}

std::string Device::description_full_free() const {
  if (is_disk()) {
    // Model comes before vendor here. Stripping removes the blank left over when one of them is
    // empty, and reduces it to "" when both are, which selects the "<size> Disk" form.
    const std::string identity(misc::strip_view(model + " " + vendor));
    const std::string size = size_text(size_bytes, 1);
    return identity.empty() ? size + " Disk" : identity + " (" + size + " Disk)";
  }
  std::string text = kname;
  if (!label.empty())
    text += " (" + label + ")";
  if (!fstype.empty())
    text += " ~ " + fstype;
  if (get_free_bytes() > 0)
    text += " ~ " + description_free();
  return text;
}

// The <tt> element gives a fixed-width font, without which the padding of tooltip_line would not
// line up. Empty fields keep their caption with nothing after the colon.
std::string Device::tooltip_text() const {
  std::string lines;
  if (is_disk()) {
    lines += tooltip_line(_("Device"), device);
    lines += tooltip_line(_("Vendor"), vendor);
    lines += tooltip_line(_("Model"), model);
    lines += tooltip_line(_("Serial"), serial);
    lines += tooltip_line(_("Revision"), revision);
    lines += tooltip_line(_("Size"), size_or_na(size_bytes));
  } else {
    lines += tooltip_line(_("Device"), mapped_name.empty() ? device : device + " \u2192 " + mapped_name);
    // The parent line is the one that is left out altogether, when no parent record is found.
    if (DevicePtr up = parent_record())
      lines += tooltip_line(_("Parent Device"), up->device);
    lines += tooltip_line(_("UUID"), uuid);
    lines += tooltip_line(_("Type"), type);
    lines += tooltip_line(_("Filesystem"), fstype);
    lines += tooltip_line(_("Label"), label);
    lines += tooltip_line(_("Size"), size_or_na(size_bytes));
    // A file system with zero used bytes also shows "N/A" here.
    lines += tooltip_line(_("Used"), size_or_na(used_bytes));
    lines += tooltip_line(_("System"), system_name);
  }
  return "<tt>" + lines + "</tt>";
}

std::string Device::display_name(bool short_name, bool show_label, bool show_parent, bool show_alias) const {
  std::string text = short_name ? kname : device;
  // Disks return early, so the label, parent and alias flags have no effect on them.
  if (is_disk())
    return disk_identity(*this, text);
  // The chosen parts follow without blanks: "sda1" with label "root" and parent "sda" becomes
  // "sda1(root)(sda)".
  if (show_label && !label.empty())
    text += "(" + label + ")";
  if (show_parent && has_partition_parent())
    text += "(" + pkname + ")";
  if (show_alias && !mapped_name.empty())
    text += "(" + mapped_name + ")";
  return text;
}

// ---- debug tables --------------------------------------------------------------

void Device::print_device_list(const DeviceList& list) {
  // Each record is dereferenced unchecked, so the list must hold no null entries. The widths are
  // minimums: a 36-character UUID fills its column exactly, and longer values shift the rest of
  // the row.
  log_debug("");
  log_debug(
      text::printf_text("%-12s ,%-5s ,%-5s ,%-36s ,%s", "device", "pkname", "kname", "uuid", "mapped_name"));
  debug_table_rule();
  for (const DevicePtr& dev : list)
    log_debug(text::printf_text("%-12s ,%-5s ,%-5s ,%-36s ,%s", dev->device.c_str(), dev->pkname.c_str(),
                                dev->kname.c_str(), dev->uuid.c_str(), dev->mapped_name.c_str()));
  log_debug("");
}

void Device::print_device_mounts(const DeviceList& list) {
  log_debug("");
  log_debug(text::printf_text("%-15s %s", "device", "> mount_points (mount_options)"));
  debug_table_rule();
  for (const DevicePtr& dev : list) {
    std::string mounts;
    for (const MountEntryPtr& entry : *dev->mount_points) {
      // The leading line break puts every mount on an indented line below its device. A device
      // without mounts prints its path alone.
      mounts += "\n    " + entry->mount_point + " -> ";
      if (!entry->mount_options.empty())
        mounts += " " + entry->mount_options;
    }
    log_debug(text::printf_text("%-15s %s", dev->device.c_str(), mounts.c_str()));
  }
  log_debug("");
}

void Device::print_device_disk_space(const DeviceList& list) {
  // Binary units here, unlike the decimal ones of the descriptions, so the same device shows
  // different figures in the two places.
  auto binary = [](int64_t size) {
    return file_system::format_file_size(byte_count(size), true, "", true, 1);
  };
  log_debug("");
  log_debug(text::printf_text("%-15s %-12s %15s %15s %15s %10s", "device", "fstype", "size", "used",
                              "available", "used_percent"));
  debug_table_rule();
  // The temporary strings behind these c_str() pointers live until the whole log_debug statement
  // ends, so printf_text can read them.
  for (const DevicePtr& dev : list)
    log_debug(text::printf_text("%-15s %-12s %15s %15s %15s %10s", dev->device.c_str(), dev->fstype.c_str(),
                                binary(dev->size_bytes).c_str(), binary(dev->used_bytes).c_str(),
                                binary(dev->available_bytes).c_str(), dev->get_used_percent_text().c_str()));
  log_debug("");
}

// Each section gathers its list anew and replaces the previous one, so the sections can differ if
// devices change in between. The last section prints one list through all three tables, which
// makes its rows comparable with each other.
void Device::print_all_lists() {
  DeviceListPtr list = get_filesystems(false, true);
  logging::log_msg("\n> get_block_devices()");
  print_device_list(*list);
  logging::log_msg("");

  list = get_mounted_filesystems_using_mtab();
  logging::log_msg("\n> get_mounted_filesystems_using_mtab()");
  print_device_mounts(*list);
  logging::log_msg("");

  list = get_disk_space_using_df("");
  logging::log_msg("\n> get_disk_space_using_df()");
  print_device_disk_space(*list);
  logging::log_msg("");

  list = get_filesystems(false, true);
  logging::log_msg("\n> get_filesystems()");
  print_device_list(*list);
  print_device_mounts(*list);
  print_device_disk_space(*list);
  logging::log_msg("");
}

} // namespace ombrix
