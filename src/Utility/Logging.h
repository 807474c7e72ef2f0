// The single logging facility of both programs.
//
// Three kinds of line (messages, errors or warnings, debug lines) go to
// standard output, one write and one flush per line, and optionally to an
// open log file stream. Four process-wide switches decide what is written.
// In the privileged daemon standard output is also the protocol channel, so
// every console line must stay whole.
#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace ombrix::logging {

extern std::atomic<bool> log_enabled;
extern std::atomic<bool> log_use_colors;
extern std::atomic<bool> log_console_timestamp;
extern std::atomic<bool> log_debug_to_console;

// When set, every line is also written here in the file layout. Both programs
// leave it unset; the session-log operations of the tray open it.
extern std::ostream* log_file_stream;

// The error and warning messages collected since error_log_clear(), each
// followed by a line feed; none while nothing is being collected. Errors may
// be logged from worker threads, so the collection is kept behind a lock and
// read as a copy.
std::optional<std::string> error_log_buffer();

void log_msg(const std::string& message, bool highlight = false);
void log_error(const std::string& message, bool highlight = false, bool is_warning = false);
void log_debug(const std::string& message);
// Whether log_debug writes anywhere now: code that would build many debug
// lines (one per device, say) asks first.
bool log_debug_wanted();
void log_to_file(const std::string& message);
void log_draw_line();

void error_log_clear();
void error_log_disable();

// Only ends the collection when asked; the box that shows the collected text
// belongs to the GTK helpers. Does nothing without a parent.
void show_err_log(GtkWindow* parent, bool disable_log);

} // namespace ombrix::logging
