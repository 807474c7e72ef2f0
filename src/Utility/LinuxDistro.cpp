/*
 * Identifies a distribution from the key=value lines of one release file. get_dist_info picks the
 * file and the key names that go with it, and read_release_file copies the matching values into
 * the fields, which full_name and get_dist_type later only read. A file that cannot be read leaves
 * the fields empty, so both of those answer "" instead of failing.
 */
#include "Utility/LinuxDistro.h"

#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Misc.h"
#include "Utility/System.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace ombrix {

namespace {

// One double quote is taken off each end, when there is one.
std::string unquoted(std::string value) {
  // Each end is tested on its own; a value of one lone double quote is empty after the first step,
  // hence the second empty test.
  if (!value.empty() && value.front() == '"')
    value.erase(0, 1);
  if (!value.empty() && value.back() == '"')
    value.pop_back();
  return value;
}

std::string lower(const std::string& text) {
  return glib::take_string(g_ascii_strdown(text.c_str(), -1));
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

} // namespace

void LinuxDistro::read_release_file(const std::string& path, const char* id_key, const char* release_key,
                                    const char* codename_key, const char* description_key) {
  const std::optional<std::string> text = file_system::file_read(path);
  if (!text)
    return;
  size_t start = 0;
  // A last line without a line feed is read too: end becomes the size, and start then passes it
  // and ends the loop.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos)
      end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    // A value that itself holds "=" makes the line unusable.
    if (std::count(line.begin(), line.end(), '=') != 1)
      continue;
    const size_t equals = line.find('=');
    const std::string key = misc::strip(line.substr(0, equals));
    const std::string value = unquoted(misc::strip(line.substr(equals + 1)));
    if (key == id_key)
      dist_id = value;
    if (key == release_key)
      release = value;
    if (codename_key != nullptr && key == codename_key)
      codename = value;
    if (key == description_key)
      description = value;
  }
}

// One file alone supplies the identity: when lsb-release exists, os-release is not read even for
// fields left empty. A root of "/" gives "//etc/lsb-release", which names the same file.
LinuxDistro LinuxDistro::get_dist_info(const std::string& root_path) {
  LinuxDistro info;
  const std::string lsb = root_path + "/etc/lsb-release";
  const std::string os_release = root_path + "/etc/os-release";
  if (file_system::file_or_dir_exists(lsb))
    info.read_release_file(lsb, "DISTRIB_ID", "DISTRIB_RELEASE", "DISTRIB_CODENAME", "DISTRIB_DESCRIPTION");
  else if (file_system::file_or_dir_exists(os_release))
    info.read_release_file(os_release, "ID", "VERSION_ID", nullptr, "PRETTY_NAME");
  return info;
}

std::string LinuxDistro::full_name() const {
  if (dist_id.empty())
    return "";
  std::string name = dist_id;
  if (!release.empty())
    name += " " + release;
  if (!codename.empty())
    name += " (" + codename + ")";
  return name;
}

std::string LinuxDistro::get_dist_type() const {
  const std::string id = lower(dist_id);
  // Only the id in lower case already: "Fedora" is not matched.
  if (dist_id == "fedora")
    return "redhat";
  // These are substring tests on the lowered id, so "ManjaroLinux" and "archlinux" both count as
  // arch.
  if (contains(id, "manjaro") || contains(id, "arch"))
    return "arch";
  if (contains(id, "ubuntu") || contains(id, "debian"))
    return "debian";
  return "";
}

std::string LinuxDistro::get_desktop_name() {
  return system::get_desktop_name();
}

} // namespace ombrix
