// The identity of the Linux distribution of a system tree: id, release, code
// name and description, read from the tree's /etc/lsb-release or, when that
// is missing, its /etc/os-release; with a one-line full name, the coarse
// distribution family and a probe of the running desktop environment.
#pragma once

#include <string>

namespace ombrix {

class LinuxDistro {
public:
  // Every field "".
  LinuxDistro() = default;

  // The identity of the tree below `root_path` (no trailing slash; "/" for
  // the running system). Fields that no line sets stay "".
  static LinuxDistro get_dist_info(const std::string& root_path);

  // "<id>[ <release>][ (<codename>)]", or "" without an id.
  std::string full_name() const;

  // "redhat", "arch", "debian" or "" (the dist-type property).
  std::string get_dist_type() const;

  // The running desktop environment, or "Unknown": the same probe as
  // system::get_desktop_name.
  static std::string get_desktop_name();

  std::string dist_id;
  std::string description;
  std::string release;
  std::string codename;

private:
  void read_release_file(const std::string& path, const char* id_key, const char* release_key,
                         const char* codename_key, const char* description_key);
};

} // namespace ombrix
