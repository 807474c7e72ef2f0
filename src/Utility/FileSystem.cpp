#include "Utility/FileSystem.h"

#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

namespace ombrix::file_system {

using logging::log_error;

namespace {

void log_failure(GError* error, const char* summary, const std::string& path) {
  log_error(error->message);
  log_error(std::string(summary) + ": " + path);
  g_error_free(error);
}

}  // namespace

std::string escape_single_quote(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  return escaped;
}

std::string shell_quote(const std::string& text) { return "'" + escape_single_quote(text) + "'"; }

std::optional<std::string> file_parent(const std::string& file_path) {
  GFile* file = g_file_new_for_path(file_path.c_str());
  GFile* parent = g_file_get_parent(file);
  std::optional<std::string> path;
  if (parent != nullptr) {
    char* raw = g_file_get_path(parent);
    if (raw != nullptr) path = raw;
    g_free(raw);
    g_object_unref(parent);
  }
  g_object_unref(file);
  return path;
}

bool file_delete(const std::string& file_path) {
  GFile* file = g_file_new_for_path(file_path.c_str());
  bool ok = true;
  GError* error = nullptr;
  // Links are not followed: a dangling link is still something at the path.
  const bool present =
      g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) != G_FILE_TYPE_UNKNOWN;
  if (present && !g_file_delete(file, nullptr, &error)) {
    log_failure(error, _("Failed to delete file"), file_path);
    ok = false;
  }
  g_object_unref(file);
  return ok;
}

bool dir_create(const std::string& dir_path) {
  if (g_file_test(dir_path.c_str(), G_FILE_TEST_EXISTS)) return true;
  GFile* dir = g_file_new_for_path(dir_path.c_str());
  GError* error = nullptr;
  bool ok = g_file_make_directory_with_parents(dir, nullptr, &error);
  if (!ok) log_failure(error, _("Failed to create dir"), dir_path);
  g_object_unref(dir);
  return ok;
}

int chmod(const std::string& file, const std::string& permission) {
  return process_helper::exec_sync("chmod " + shell_quote(permission) + " " + shell_quote(file)).status;
}

}  // namespace ombrix::file_system
