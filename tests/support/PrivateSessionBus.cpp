/*
 * Runs a dbus-daemon as a direct child and learns its address from the first line of its standard
 * output. The constructor spawns it and reads the address; the destructor ends and reaps it, and
 * only then does dir_ remove the socket's directory.
 */
#include "support/PrivateSessionBus.h"

#include "support/TestBed.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvin::test {

namespace {

// The first line the daemon prints (its address), within five seconds.
std::string read_address(int fd) {
  std::string line;
  char c = 0;
  // Read byte by byte, so nothing past the line end is consumed; a timeout, end of file or error
  // drops a partial line.
  while (line.find('\n') == std::string::npos) {
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0 || ::read(fd, &c, 1) != 1)
      return "";
    line += c;
  }
  line.pop_back();
  return line;
}

bool reaped_within(int pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 5) {
    int status = 0;
    // Also true for -1, when there is no such child left to wait for.
    if (::waitpid(pid, &status, WNOHANG) != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const std::map<std::string, std::string>& env)
    : dir_(std::make_unique<ScratchDir>("quorvin-bus")) {
  if (dir_->path().empty()) {
    error_ = "no scratch directory for the bus socket";
    return;
  }
  // A child of ours (no --fork), so that it is reaped here and never lingers.
  const std::string listen = "--address=unix:path=" + (*dir_ / "bus");
  const char* argv[] = {"dbus-daemon",       "--session",    "--nofork", "--nopidfile",
                        "--print-address=1", listen.c_str(), nullptr};
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : env)
    envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  GPid pid = 0;
  int out_fd = -1;
  GError* error = nullptr;
  // GLib must leave the child to us, or the waitpid() calls in the destructor could not reap it.
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), envp, flags, nullptr, nullptr, &pid,
                                nullptr, &out_fd, nullptr, &error)) {
    error_ = std::string("dbus-daemon did not start: ") + error->message;
    g_error_free(error);
    g_strfreev(envp);
    return;
  }
  g_strfreev(envp);
  // Stored before the address is read, so that a daemon that prints none is still stopped by the
  // destructor.
  pid_ = pid;
  address_ = read_address(out_fd);
  ::close(out_fd);
  if (address_.empty())
    error_ = "dbus-daemon printed no address";
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  if (!reaped_within(pid_, 2000)) {
    ::kill(pid_, SIGKILL);
    // A killed child stays a zombie until it is waited for.
    reaped_within(pid_, 2000);
  }
}

} // namespace quorvin::test
