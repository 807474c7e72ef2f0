/*
 * Formats log lines and sends them to standard output, to the file stream when one is set, and for
 * errors to an in-memory collection. Console lines are put together in write_console_line and file
 * lines go through write_file_line. The switches are atomic and the collection has its own mutex,
 * so both can be used from several threads; collecting starts with error_log_clear and ends with
 * error_log_disable.
 */
#include "Utility/Logging.h"

#include "Utility/FdWrite.h"
#include "Utility/Gettext.h"
#include "Utility/Misc.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ombrix::logging {

std::atomic<bool> log_enabled{true};
std::atomic<bool> log_use_colors{true};
std::atomic<bool> log_console_timestamp{false};
std::atomic<bool> log_debug_to_console{false};
// Borrowed: nothing here opens, closes or deletes the stream.
std::ostream* log_file_stream = nullptr;

namespace {

std::mutex collection_lock;
// None means that nothing is being collected; an empty string means collecting with no error so
// far.
std::optional<std::string> collection;

void collect_error(const std::string& message) {
  std::lock_guard<std::mutex> hold(collection_lock);
  if (collection)
    *collection += message + "\n";
}

constexpr const char* kColorMessage = "\x1b[1;38;5;34m";
constexpr const char* kColorError = "\x1b[1;38;5;160m";
constexpr const char* kColorReset = "\x1b[0m";

// One write(2) per line, so that lines of different threads never interleave
// inside a line and nothing stays in a user-space buffer.
void write_stdout(const std::string& text) {
  file_system::fd_write_all(STDOUT_FILENO, text);
}

void write_console_line(const std::string& prefix, const std::string& message, const char* color) {
  std::string line;
  // Read once, so that another thread changing the switch cannot leave a colour code without its
  // reset.
  const bool colored = color != nullptr && log_use_colors;
  if (colored)
    line += color;
  if (log_console_timestamp)
    line += "[" + misc::timestamp(true) + "] ";
  line += prefix;
  line += message;
  if (colored)
    line += kColorReset;
  line += "\n";
  write_stdout(line);
}

// Writes a file line; on failure prints the reason on the console (without a
// line feed) and answers false.
bool write_file_line(const std::string& line) {
  if (log_file_stream == nullptr)
    return true;
  *log_file_stream << line;
  log_file_stream->flush();
  if (*log_file_stream)
    return true;
  // Without the reset the stream would stay failed and refuse later lines as well.
  log_file_stream->clear();
  write_stdout(std::string(std::strerror(errno != 0 ? errno : EIO)));
  return false;
}

} // namespace

void log_msg(const std::string& message, bool highlight) {
  if (!log_enabled)
    return;
  write_console_line("", message, highlight ? kColorMessage : nullptr);
  if (log_file_stream != nullptr)
    write_file_line("[" + misc::timestamp(false) + "] " + message + "\n");
}

void log_error(const std::string& message, bool highlight, bool is_warning) {
  if (!log_enabled)
    return;
  const std::string prefix = is_warning ? _("W") : _("E");
  write_console_line(prefix + ": ", message, highlight ? kColorError : nullptr);
  // A failed file write ends here, so the message is on the console but not in the collection;
  // without a stream it is collected.
  if (log_file_stream != nullptr &&
      !write_file_line("[" + misc::timestamp(false) + "] " + prefix + ": " + message + "\n"))
    return;
  collect_error(message);
}

bool log_debug_wanted() {
  // This repeats the conditions of log_debug and has to change with them.
  return log_enabled && (log_debug_to_console || log_file_stream != nullptr);
}

void log_debug(const std::string& message) {
  if (!log_enabled)
    return;
  if (log_debug_to_console)
    log_msg("D: " + message, false);
  if (log_file_stream != nullptr)
    write_file_line("[" + misc::timestamp(false) + "] " + message + "\n");
}

void log_to_file(const std::string& message) {
  // log_enabled is not consulted here, so a set stream receives the line even while the other
  // functions are silent.
  if (log_file_stream != nullptr)
    write_file_line("[" + misc::timestamp(false) + "] " + message + "\n");
}

void log_draw_line() {
  log_msg(std::string(70, '='), false);
}

std::optional<std::string> error_log_buffer() {
  std::lock_guard<std::mutex> hold(collection_lock);
  return collection;
}

void error_log_clear() {
  std::lock_guard<std::mutex> hold(collection_lock);
  collection = std::string();
}

void error_log_disable() {
  std::lock_guard<std::mutex> hold(collection_lock);
  collection.reset();
}

void show_err_log(GtkWindow* parent, bool disable_log) {
  if (parent == nullptr)
    return;
  if (disable_log)
    error_log_disable();
}

} // namespace ombrix::logging
