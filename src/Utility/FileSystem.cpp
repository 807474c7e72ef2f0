#include "Utility/FileSystem.h"

#include "Utility/ChildProcess.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ombrix::file_system {

using logging::log_error;

namespace {

template <typename T> using Owned = glib::Object<T>;

Owned<GFile> file_for(const std::string& path) {
  return Owned<GFile>(g_file_new_for_path(path.c_str()));
}

void log_failure(const std::string& message, const char* summary, const std::string& path) {
  log_error(message);
  log_error(std::string(summary) + ": " + path);
}

void log_failure(GError* error, const char* summary, const std::string& path) {
  log_failure(std::string(error->message), summary, path);
  g_error_free(error);
}

void log_message(GError* error) {
  log_error(error->message);
  g_error_free(error);
}

// Runs the command with standard input on /dev/null, capturing both outputs;
// its raw wait status, or -1 (logged) when it could not be started. A value
// holding a NUL byte is refused: the program would see only the part before
// it (for rm -rf, another path).
int run_command(const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) {
      log_error("A command argument holds a NUL byte: " + arg.substr(0, arg.find('\0')));
      return -1;
    }
  }
  const CommandResult result = run_child(argv);
  if (result.status == -1)
    log_error(result.error);
  return result.status;
}

std::string larger_than(int64_t max_size) {
  return misc::string_replace(_("Larger than %s bytes"), "%s", std::to_string(max_size), 1);
}

// Why a file of this status is not read whole, or "" when it may be.
std::string refusal_for(const struct stat& info, int64_t max_size) {
  if (!S_ISREG(info.st_mode))
    return _("Not a regular file");
  if (info.st_size > max_size)
    return larger_than(max_size);
  return "";
}

// Closes the descriptor when it goes.
struct OpenFd {
  int fd;
  ~OpenFd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// At most `limit` bytes from the descriptor, fewer at its end; none (errno
// set) after a read error.
std::optional<std::string> read_up_to(int fd, size_t limit) {
  std::string contents;
  char buffer[64 * 1024];
  while (contents.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - contents.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  return contents;
}

// The contents of a regular file of at most `max_size` bytes; none, with
// the reason in `refusal`, for anything else.
std::optional<std::string> read_regular(const std::string& path, int64_t max_size, std::string& refusal) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device may act on it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    refusal = std::strerror(errno);
    return std::nullopt;
  }
  refusal = refusal_for(info, max_size);
  if (!refusal.empty())
    return std::nullopt;
  // Looked at again once open, as something else may have been put at the
  // path in between; O_NONBLOCK keeps a FIFO put there from holding the open.
  const OpenFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
    refusal = std::strerror(errno);
    return std::nullopt;
  }
  refusal = refusal_for(info, max_size);
  if (!refusal.empty())
    return std::nullopt;
  // One byte more than the bound tells a file that grew since.
  std::optional<std::string> contents = read_up_to(file.fd, static_cast<size_t>(max_size) + 1);
  if (!contents)
    refusal = std::strerror(errno);
  else if (static_cast<int64_t>(contents->size()) > max_size)
    refusal = larger_than(max_size);
  return refusal.empty() ? contents : std::nullopt;
}

// A missing path is an answer, not a failure worth a log line.
bool is_not_found(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
}

// Info about the path itself (a link is not followed), or none.
Owned<GFileInfo> query_nofollow(const std::string& path, const char* attributes, GError** error) {
  return Owned<GFileInfo>(g_file_query_info(file_for(path).get(), attributes,
                                            G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, error));
}

// Calls `each` with every entry name of the directory until it answers false;
// false after an enumeration error (logged).
template <typename Each> bool for_each_entry(const std::string& dir_path, Each each) {
  GError* error = nullptr;
  Owned<GFileEnumerator> entries(
      g_file_enumerate_children(file_for(dir_path).get(), G_FILE_ATTRIBUTE_STANDARD_NAME,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
  if (!entries) {
    log_message(error);
    return false;
  }
  while (true) {
    GFileInfo* info = nullptr;
    if (!g_file_enumerator_iterate(entries.get(), &info, nullptr, nullptr, &error)) {
      log_message(error);
      return false;
    }
    if (info == nullptr || !each(g_file_info_get_name(info)))
      return true;
  }
}

} // namespace

std::optional<std::string> file_parent(const std::string& file_path) {
  Owned<GFile> parent(g_file_get_parent(file_for(file_path).get()));
  if (!parent)
    return std::nullopt;
  const glib::Block<char> path(g_file_get_path(parent.get()));
  if (!path)
    return std::nullopt;
  return std::string(path.get());
}

bool file_delete(const std::string& file_path) {
  Owned<GFile> file = file_for(file_path);
  // Links are not followed: a dangling link is still something at the path.
  const bool present =
      g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) != G_FILE_TYPE_UNKNOWN;
  GError* error = nullptr;
  if (present && !g_file_delete(file.get(), nullptr, &error)) {
    log_failure(error, _("Failed to delete file"), file_path);
    return false;
  }
  return true;
}

bool dir_create(const std::string& dir_path) {
  if (g_file_test(dir_path.c_str(), G_FILE_TEST_EXISTS))
    return true;
  GError* error = nullptr;
  if (g_file_make_directory_with_parents(file_for(dir_path).get(), nullptr, &error))
    return true;
  log_failure(error, _("Failed to create dir"), dir_path);
  return false;
}

// "--" ends chmod's options, so a value starting with "-" is never one.
int chmod(const std::string& file, const std::string& permission) {
  return run_command({"chmod", "--", permission, file});
}

std::string file_basename(const std::string& file_path) {
  return glib::take_string(g_file_get_basename(file_for(file_path).get()));
}

std::string path_combine(const std::string& path1, const std::string& path2) {
  return glib::take_string(g_build_filename(path1.c_str(), path2.c_str(), nullptr));
}

std::string remove_trailing_slash(const std::string& path) {
  if (!path.empty() && path.back() == '/')
    return path.substr(0, path.size() - 1);
  return path;
}

bool file_or_dir_exists(const std::string& item_path) {
  Owned<GFile> file(g_file_parse_name(item_path.c_str()));
  return g_file_query_exists(file.get(), nullptr);
}

bool file_exists(const std::string& file_path) {
  // One stat(2): the device model asks this for every record it reads.
  struct stat info {};
  return ::stat(file_path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool file_exists_regular(const std::string& file_path) {
  return g_file_test(file_path.c_str(), G_FILE_TEST_IS_REGULAR);
}

bool dir_exists(const std::string& dir_path) {
  return g_file_test(dir_path.c_str(), G_FILE_TEST_IS_DIR);
}

std::optional<std::string> file_read(const std::string& file_path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file_path.c_str(), &contents, &length, &error)) {
    log_failure(error, _("Failed to read file"), file_path);
    return std::nullopt;
  }
  const glib::Block<gchar> held(contents);
  return std::string(contents, length);
}

std::optional<std::string> file_read_regular(const std::string& file_path, int64_t max_size) {
  std::string refusal;
  std::optional<std::string> contents = read_regular(file_path, max_size, refusal);
  if (!contents)
    log_failure(refusal, _("Failed to read file"), file_path);
  return contents;
}

bool file_write(const std::string& file_path, const std::string& contents) {
  if (auto parent = file_parent(file_path))
    dir_create(*parent);
  GError* error = nullptr;
  // A rename cannot replace a directory; an empty one is removed first, as
  // a plain delete of the path would.
  struct stat info {};
  if (::lstat(file_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      !g_file_delete(file_for(file_path).get(), nullptr, &error)) {
    log_failure(error, _("Failed to write file"), file_path);
    return false;
  }
  const auto flags =
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(file_path.c_str(), contents.data(), static_cast<gssize>(contents.size()),
                                flags, 0666, &error)) {
    log_failure(error, _("Failed to write file"), file_path);
    return false;
  }
  return true;
}

int64_t file_get_size(const std::string& file_path) {
  GError* error = nullptr;
  Owned<GFileInfo> info =
      query_nofollow(file_path, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE, &error);
  if (!info) {
    if (is_not_found(error))
      g_error_free(error);
    else
      log_message(error);
    return -1;
  }
  if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR)
    return -1;
  return g_file_info_get_size(info.get());
}

misc::DateTime file_get_modified_date(const std::string& file_path) {
  GError* error = nullptr;
  Owned<GFileInfo> info(g_file_query_info(
      file_for(file_path).get(), G_FILE_ATTRIBUTE_TIME_MODIFIED "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC,
      G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (info) {
    misc::DateTime utc(g_file_info_get_modification_date_time(info.get()));
    if (utc)
      return misc::DateTime(g_date_time_to_local(utc.get()));
  } else if (is_not_found(error)) {
    g_error_free(error);
  } else {
    log_message(error);
  }
  return misc::DateTime(g_date_time_new_from_unix_utc(0));
}

std::optional<std::string> file_get_symlink_target(const std::string& file_path) {
  // readlink(2) directly: the device model reads every /dev/mapper and
  // by-uuid link this way, and a GIO query costs several times as much.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(file_path.c_str(), target.data(), target.size());
    if (length < 0)
      break;
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
  const int error = errno;
  if (error == EINVAL)
    return std::nullopt; // exists, but is no link
  if (error != ENOENT && error != ENOTDIR)
    log_error(std::strerror(error));
  return "";
}

bool dir_delete(const std::string& dir_path) {
  return run_command({"rm", "-rf", "--", dir_path}) == 0;
}

bool dir_is_empty(const std::string& dir_path) {
  if (!g_file_query_exists(file_for(dir_path).get(), nullptr))
    return true;
  bool empty = true;
  const bool read = for_each_entry(dir_path, [&](const char*) { return empty = false; });
  return read && empty;
}

std::vector<std::string> dir_list_names(const std::string& path) {
  std::vector<std::string> names;
  // readdir(3) directly: the device model lists /dev/mapper on every
  // enumeration. A directory it cannot open goes through GIO, which logs why.
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    ::closedir(dir);
  } else {
    for_each_entry(path, [&](const char* name) {
      names.emplace_back(name);
      return true;
    });
  }
  // std::string compares bytes as unsigned, like strcmp.
  std::sort(names.begin(), names.end());
  return names;
}

bool chown(const std::string& dir_path, const std::string& user, const std::string& group) {
  return run_command({"chown", "-R", "--", user + ":" + group, dir_path}) == 0;
}

std::string format_file_size(uint64_t size, bool binary_units, const std::string& unit, bool show_units,
                             int decimals) {
  struct Tier {
    const char* unit;
    const char* decimal_text;
    const char* binary_text;
    int power;
  };
  static constexpr Tier kTiers[] = {
      {"t", "T", "Ti", 4}, {"g", "G", "Gi", 3}, {"m", "M", "Mi", 2}, {"k", "K", "Ki", 1}};
  const uint64_t base = binary_units ? 1024 : 1000;
  char number[128];
  // The "'" flag groups thousands as the current locale does; it is POSIX,
  // not ISO C, hence the pragma.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  for (const Tier& tier : kTiers) {
    uint64_t divisor = 1;
    for (int i = 0; i < tier.power; ++i)
      divisor *= base;
    if (size <= divisor || !(unit.empty() || unit == tier.unit))
      continue;
    std::snprintf(number, sizeof number, "%'.*f", decimals,
                  static_cast<double>(size) / static_cast<double>(divisor));
    if (!show_units)
      return number;
    return std::string(number) + " " + (binary_units ? tier.binary_text : tier.decimal_text) + "B";
  }
  std::snprintf(number, sizeof number, "%'llu", static_cast<unsigned long long>(size));
#pragma GCC diagnostic pop
  return show_units ? std::string(number) + " B" : std::string(number);
}

} // namespace ombrix::file_system
