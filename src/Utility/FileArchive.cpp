#include "Utility/FileArchive.h"

#include "Utility/FileSystem.h"
#include "Utility/GLibOwned.h"
#include "Utility/Gettext.h"
#include "Utility/Logging.h"
#include "Utility/Misc.h"
#include "Utility/ProcessHelper.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace ombrix::file_system {

using logging::log_debug;
using logging::log_error;
using logging::log_msg;
using process_helper::exec_script_sync;
using process_helper::exec_sync;

namespace {

constexpr size_t kMd5ChunkSize = 100;
constexpr int kProbeNameLength = 8;

// gpg reads the passphrase from its standard input, which carries nothing
// else; batch mode with the loopback pinentry never opens a prompt, and the
// agent is told not to keep the passphrase of a symmetric key.
constexpr const char* kGpgPassphraseOnStdin =
    "gpg --batch --pinentry-mode loopback --passphrase-fd 0 --no-symkey-cache";

using OwnedFile = glib::Object<GFile>;

OwnedFile file_for(const std::string& path) {
  return OwnedFile(g_file_new_for_path(path.c_str()));
}

// The form of `path` that goes into a command: relative paths are anchored to
// our working directory, since scripts run in the temporary directory, and so
// that no path can pass for an option or a remote rsync source.
std::string anchored(const std::string& path) {
  if (path.empty() || path.front() == '/')
    return path;
  return path_combine(glib::take_string(g_get_current_dir()), path);
}

std::string quoted(const std::string& path) {
  return shell_quote(anchored(path));
}

std::string parent_of(const std::string& path) {
  return file_parent(anchored(path)).value_or("/");
}

// The integer a tool's output starts with; 0 when it prints none.
int64_t leading_integer(const std::string& text) {
  return g_ascii_strtoll(text.c_str(), nullptr, 10);
}

// The part of a tool's output before its first tab.
std::string before_tab(const std::string& text) {
  return text.substr(0, text.find('\t'));
}

void log_gerror(GError* error) {
  log_error(error->message);
  g_error_free(error);
}

// Creates `path` for us alone; false when anything is there already.
bool claim(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// The two name the same path once "." and ".." and doubled slashes are gone.
bool same_path(const std::string& a, const std::string& b) {
  const glib::Block<char> left(g_canonicalize_filename(a.c_str(), nullptr));
  const glib::Block<char> right(g_canonicalize_filename(b.c_str(), nullptr));
  return g_strcmp0(left.get(), right.get()) == 0;
}

// The archive that passes between tar and gpg lies in `dir` and is named by
// the part of `base_name` before its first ".gpg". When that name holds no
// ".gpg", is the destination, or something is there already (the source
// itself, or a file of the user that the scripts' "rm -f" would destroy), a
// fresh name is reserved in `dir` instead. The file is created empty and
// private, so it is ours to overwrite and remove.
std::optional<std::string> intermediate_tar(const std::string& dir, const std::string& base_name,
                                            const std::string& dst) {
  const size_t gpg = base_name.find(".gpg");
  if (gpg != std::string::npos && gpg > 0) {
    const std::string candidate = dir + "/" + base_name.substr(0, gpg);
    if (!same_path(candidate, dst) && claim(candidate))
      return candidate;
  }
  const std::string stem = (gpg != std::string::npos && gpg > 0) ? base_name.substr(0, gpg) : base_name;
  std::string pattern = dir + "/" + stem + ".XXXXXX";
  int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_error(std::string(g_strerror(errno)) + ": " + pattern);
    return std::nullopt;
  }
  ::close(fd);
  return pattern;
}

// gpg reads only the first line of its passphrase input, so a line break
// would silently cut the passphrase short.
bool passphrase_usable(const std::string& password) {
  if (password.find_first_of(std::string("\n\0", 2)) == std::string::npos)
    return true;
  log_error(_("A passphrase cannot contain a line break"));
  return false;
}

// Ends the script with the status of the command before, removing the
// intermediate archive, when that command failed.
std::string stop_on_failure(const std::string& tar_file) {
  return "status=$?; if [ $status -ne 0 ]; then rm -f " + shell_quote(tar_file) + "; exit $status; fi\n";
}

// Logs the script, runs it with the passphrase on its standard input, and
// removes the intermediate archive whatever happened to the script.
CommandResult run_gpg_script(const std::string& script, const std::string& password,
                             const std::optional<std::string>& tar_file = std::nullopt) {
  log_debug(script);
  process_helper::ScriptOptions options;
  options.input = password;
  CommandResult result = exec_script_sync(script, options);
  if (tar_file)
    file_delete(*tar_file);
  return result;
}

// Closes a script: its status is the one of the command before, and the
// intermediate archive is gone.
std::string remove_and_exit(const std::string& tar_file) {
  return "status=$?\nrm -f " + shell_quote(tar_file) + "\nexit $status\n";
}

// An encrypted archive to read, and a passphrase gpg can take.
bool decryptable(const std::string& src_file, const std::string& password) {
  if (file_exists(src_file))
    return passphrase_usable(password);
  log_error(std::string(_("File is missing")) + ": " + src_file);
  return false;
}

// True for status 0; otherwise the tool's error output is logged, as an
// error line when `as_error`.
bool succeeded(const CommandResult& result, bool as_error) {
  if (result.status == 0)
    return true;
  const std::string output = result.std_err.value_or("");
  if (as_error)
    log_error(output);
  else
    log_msg(output);
  return false;
}

// The keyword of one of gpg's status lines ("[GNUPG:] KEYWORD arguments"),
// or "" for a line of any other form. gpg escapes line breaks and other
// control characters inside a status line's arguments, so the file name a
// literal packet carries never begins a line of its own.
std::string status_keyword(const std::string& line) {
  static const std::string prefix = "[GNUPG:] ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    return "";
  const size_t end = line.find(' ', prefix.size());
  return line.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

// Whether gpg's status lines show that it decrypted a symmetrically
// encrypted message with the passphrase we gave: the passphrase was asked
// for, exactly one decryption began, every literal packet lay inside it, it
// ended with DECRYPTION_OKAY and nothing failed. A literal packet that was
// never encrypted (gpg --store), a session key of a public key in the user's
// keyring, a damaged or cut file and a wrong passphrase all fail here.
bool symmetric_decryption_confirmed(const std::string& status_lines) {
  // DECRYPTION_KEY names a public key that gave the session key.
  static const std::set<std::string> refused = {"ERROR",  "FAILURE",    "DECRYPTION_FAILED", "BADMDC",
                                                "NODATA", "UNEXPECTED", "DECRYPTION_KEY"};
  enum class Stage { before, inside, okay, ended } stage = Stage::before;
  bool passphrase_asked = false;
  for (size_t begin = 0, end = 0; begin < status_lines.size(); begin = end + 1) {
    end = std::min(status_lines.find('\n', begin), status_lines.size());
    const std::string keyword = status_keyword(status_lines.substr(begin, end - begin));
    if (keyword.empty() || refused.count(keyword) > 0)
      return false;
    if (keyword == "NEED_PASSPHRASE_SYM" && stage == Stage::before)
      passphrase_asked = true;
    else if (keyword == "BEGIN_DECRYPTION" && stage == Stage::before && passphrase_asked)
      stage = Stage::inside;
    else if (keyword == "DECRYPTION_OKAY" && stage == Stage::inside)
      stage = Stage::okay;
    else if (keyword == "END_DECRYPTION" && stage == Stage::okay)
      stage = Stage::ended;
    else if (keyword == "BEGIN_DECRYPTION" || keyword == "DECRYPTION_OKAY" || keyword == "END_DECRYPTION" ||
             (keyword == "PLAINTEXT" && stage != Stage::inside))
      return false;
  }
  return stage == Stage::ended;
}

// The outcome of a decryption: the script's result, and whether gpg's
// status lines confirm a decryption with the passphrase.
struct Decryption {
  CommandResult result;
  bool confirmed = false;
};

// Runs `gpg_line`, a gpg decryption with "--status-fd 3", with the passphrase
// on standard input and descriptor 3 sent to a private file of our own, which
// carries nothing but the status lines; `prologue` and `epilogue` are script
// lines around it. A failure of the status file or of gpg is logged.
Decryption run_decryption(const std::string& gpg_line, const std::string& password,
                          const std::string& prologue = "", const std::string& epilogue = "") {
  Decryption decryption;
  const std::string status_file = process_helper::new_temp_file_path() + ".status";
  if (!claim(status_file)) {
    log_error(std::string(g_strerror(errno)) + ": " + status_file);
    return decryption;
  }
  const std::string script = prologue + gpg_line + " 3>" + shell_quote(status_file) + "\n" + epilogue;
  decryption.result = run_gpg_script(script, password);
  const std::string status_lines = file_read(status_file).value_or("");
  file_delete(status_file);
  if (!succeeded(decryption.result, true))
    return decryption;
  decryption.confirmed = symmetric_decryption_confirmed(status_lines);
  if (!decryption.confirmed)
    log_error(_("The archive was not decrypted with the passphrase"));
  return decryption;
}

} // namespace

bool file_move_to_trash(const std::string& file_path) {
  if (file_or_dir_exists(anchored(file_path)))
    exec_sync("gvfs-trash " + quoted(file_path));
  return true;
}

bool dir_move_to_trash(const std::string& dir_path) {
  return file_move_to_trash(dir_path);
}

bool file_shred(const std::string& file_path) {
  if (file_or_dir_exists(anchored(file_path)))
    exec_sync("shred -u " + quoted(file_path));
  return true;
}

bool file_copy(const std::string& src_file, const std::string& dest_file) {
  OwnedFile source = file_for(src_file);
  if (!g_file_query_exists(source.get(), nullptr))
    return false;
  GError* error = nullptr;
  if (g_file_copy(source.get(), file_for(dest_file).get(), G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr,
                  &error))
    return true;
  log_gerror(error);
  log_error(std::string(_("Failed to copy file")) + ": '" + src_file + "', '" + dest_file + "'");
  return false;
}

void file_move(const std::string& src_file, const std::string& dest_file) {
  OwnedFile source = file_for(src_file);
  if (!g_file_query_exists(source.get(), nullptr)) {
    log_error(std::string(_("File not found")) + ": '" + src_file + "'");
    return;
  }
  GError* error = nullptr;
  if (g_file_move(source.get(), file_for(dest_file).get(), G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr,
                  &error))
    return;
  log_gerror(error);
  log_error(std::string(_("Failed to move file")) + ": '" + src_file + "', '" + dest_file + "'");
}

bool file_gzip(const std::string& src_file) {
  // Without a source there is nothing to replace an older output with.
  if (!file_exists(src_file)) {
    log_error(std::string(_("File not found")) + ": " + src_file);
    return false;
  }
  const std::string output = src_file + ".gz";
  file_delete(output);
  exec_sync("gzip " + quoted(src_file));
  return file_exists(output);
}

bool file_gunzip(const std::string& src_file) {
  // gunzip refuses other names, and the output would be the source itself.
  if (!g_str_has_suffix(src_file.c_str(), ".gz") || src_file.size() == 3) {
    log_error(std::string(_("Not a gzip file name")) + ": " + src_file);
    return false;
  }
  if (!file_exists(src_file)) {
    log_error(std::string(_("File not found")) + ": " + src_file);
    return false;
  }
  const std::string output = src_file.substr(0, src_file.size() - 3);
  file_delete(output);
  exec_sync("gunzip " + quoted(src_file));
  return file_exists(output);
}

bool dir_tar(const std::string& src_dir, const std::string& tar_file, bool recursion) {
  if (!dir_exists(src_dir)) {
    log_error(std::string(_("Dir not found")) + ": " + src_dir);
    return false;
  }
  file_delete(tar_file);
  // "--" ends tar's options: the directory's own name may begin with "-".
  const std::string script = "tar cvf " + quoted(tar_file) + " --overwrite --" + (recursion ? "" : "no-") +
                             "recursion -C " + shell_quote(parent_of(src_dir)) + " -- " +
                             shell_quote(file_basename(src_dir)) + "\n";
  log_debug(script);
  return succeeded(exec_script_sync(script), false);
}

bool dir_untar(const std::string& tar_file, const std::string& dst_dir) {
  if (!file_exists(tar_file)) {
    log_error(std::string(_("File not found")) + ": " + tar_file);
    return false;
  }
  if (!dir_exists(dst_dir))
    dir_create(anchored(dst_dir));
  const std::string script =
      "tar xvf " + quoted(tar_file) + " --overwrite --same-permissions -C " + quoted(dst_dir) + "\n";
  log_debug(script);
  return succeeded(exec_script_sync(script), false);
}

bool file_tar_encrypt(const std::string& src_file, const std::string& dst_file, const std::string& password) {
  if (!file_or_dir_exists(anchored(src_file)) || !passphrase_usable(password))
    return false;
  const std::string dst = anchored(dst_file);
  file_delete(dst);
  auto tar_file = intermediate_tar(parent_of(dst), file_basename(dst), dst);
  if (!tar_file)
    return false;

  std::string script = "tar cvf " + shell_quote(*tar_file) + " --overwrite -C " +
                       shell_quote(parent_of(src_file)) + " -- " + shell_quote(file_basename(src_file)) +
                       "\n";
  script += stop_on_failure(*tar_file);
  script += std::string(kGpgPassphraseOnStdin) + " --yes --output " + shell_quote(dst) + " --symmetric " +
            shell_quote(*tar_file) + "\n";
  script += remove_and_exit(*tar_file);

  return succeeded(run_gpg_script(script, password, tar_file), false);
}

std::string file_decrypt_untar_read(const std::string& src_file, const std::string& password) {
  if (!decryptable(src_file, password))
    return "";
  // The archive stays in memory: tar reads it only once gpg has confirmed it.
  const Decryption decryption =
      run_decryption(std::string(kGpgPassphraseOnStdin) + " --quiet --no-verbose --status-fd 3 --decrypt " +
                         quoted(src_file),
                     password);
  if (!decryption.confirmed)
    return "";

  const std::string script = "tar xf - --to-stdout 2>/dev/null\n";
  log_debug(script);
  process_helper::ScriptOptions options;
  options.input = decryption.result.std_out.value_or("");
  CommandResult result = exec_script_sync(script, options);
  return succeeded(result, true) ? result.std_out.value_or("") : "";
}

bool decrypt_and_untar(const std::string& src_file, const std::string& dst_file,
                       const std::string& password) {
  if (!decryptable(src_file, password))
    return false;
  const std::string src = anchored(src_file);
  const std::string dst = anchored(dst_file);
  file_delete(dst);
  auto tar_file = intermediate_tar(parent_of(src), file_basename(src), dst);
  if (!tar_file)
    return false;

  // The decrypted archive is unpacked only once gpg has confirmed it.
  const Decryption decryption =
      run_decryption(std::string(kGpgPassphraseOnStdin) + " --yes --status-fd 3 --output " +
                         shell_quote(*tar_file) + " --decrypt " + shell_quote(src),
                     password, "rm -f " + shell_quote(*tar_file) + "\n", stop_on_failure(*tar_file));
  if (!decryption.confirmed) {
    file_delete(*tar_file);
    return false;
  }

  std::string script = "tar xvf " + shell_quote(*tar_file) + " --overwrite --same-permissions -C " +
                       shell_quote(parent_of(dst)) + "\n";
  script += remove_and_exit(*tar_file);
  log_debug(script);
  const CommandResult result = exec_script_sync(script);
  file_delete(*tar_file);
  return succeeded(result, true);
}

std::string hash_md5(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    log_error(std::string(g_strerror(errno)) + ": " + path);
    return "";
  }
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
  unsigned char chunk[kMd5ChunkSize];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    g_checksum_update(checksum, chunk, n);
  std::string digest;
  if (std::ferror(file))
    log_error(std::string(g_strerror(errno)) + ": " + path);
  else
    digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  std::fclose(file);
  return digest;
}

std::string resolve_relative_path(const std::string& file_path) {
  // Only "~" and "~/..." name our home; "~name" is another user's.
  std::string path = file_path;
  if (path == "~" || g_str_has_prefix(path.c_str(), "~/"))
    path = std::string(g_get_home_dir()) + "/" + (path.size() > 2 ? path.substr(2) : "");

  CommandResult result = exec_sync("realpath " + quoted(path));
  if (result.status == -1)
    return path;
  const std::string resolved = misc::strip(result.std_out.value_or(""));
  return !resolved.empty() && file_or_dir_exists(resolved) ? resolved : path;
}

int rsync(const std::string& source_directory, const std::string& dest_directory, bool update_existing,
          bool delete_extra) {
  std::string cmd = "rsync -avh";
  if (!update_existing)
    cmd += " --ignore-existing";
  if (delete_extra)
    cmd += " --delete";
  // The doubled slash makes rsync copy the directory's contents, not the directory.
  cmd += " " + shell_quote(anchored(source_directory) + "//");
  cmd += " " + quoted(dest_directory);
  return exec_sync(cmd).status;
}

bool filesystem_supports_hardlinks(const std::string& path, bool& is_readonly) {
  is_readonly = false;
  const std::string dir = anchored(path);
  const std::string first = path_combine(dir, misc::random_string(kProbeNameLength) + "~");
  if (!file_write(first, "")) {
    is_readonly = true;
    return false;
  }
  const std::string second = path_combine(dir, misc::random_string(kProbeNameLength) + "~");

  const std::string link = "ln " + shell_quote(first) + " " + shell_quote(second);
  log_debug(link);
  exec_sync(link);

  const std::string stat = "stat --printf '%h' " + shell_quote(first);
  log_debug(stat);
  const std::string count = exec_sync(stat).std_out.value_or("");
  log_debug("stdout: " + count);

  bool supported = false;
  gint64 links = 0;
  if (g_ascii_string_to_signed(count.c_str(), 10, G_MININT64, G_MAXINT64, &links, nullptr))
    supported = links > 1;

  file_delete(second);
  file_delete(first);
  return supported;
}

int64_t file_line_count(const std::string& file_path) {
  return leading_integer(before_tab(exec_sync("wc -l " + quoted(file_path)).std_out.value_or("")));
}

int64_t dir_count(const std::string& path) {
  // One line per entry whatever its name holds: a name with a line feed
  // would count twice in find's own listing.
  CommandResult result = exec_script_sync("find " + quoted(path) + " -printf '\\n' | wc -l");
  return leading_integer(result.std_out.value_or(""));
}

int64_t dir_size(const std::string& path) {
  return leading_integer(before_tab(exec_sync("du -s -b " + quoted(path)).std_out.value_or("")));
}

int64_t dir_size_kb(const std::string& path) {
  return static_cast<int64_t>(static_cast<double>(dir_size(path)) / 1024.0);
}

} // namespace ombrix::file_system
