// A program that arms the timeout watchdog around a "command" that hangs.
//
//   watchdog_child exit SECONDS
//   watchdog_child kill NAME SECONDS EXIT_APP(0|1) STOP_AFTER_MS(-1: never)
// After arming it sleeps until well past the deadline and then prints
// "survived" and ends with status 3, unless the watchdog ended it first.
#include "Utility/TimeoutCounter.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto watchdog = ombrix::TimeoutCounter::create();
  int seconds = 0;
  if (mode == "exit" && argc == 3) {
    seconds = std::atoi(argv[2]);
    watchdog->exit_on_timeout(seconds);
  } else if (mode == "kill" && argc == 6) {
    seconds = std::atoi(argv[3]);
    watchdog->kill_process_on_timeout(argv[2], seconds, std::string(argv[4]) == "1");
    const int stop_after_ms = std::atoi(argv[5]);
    if (stop_after_ms >= 0) {
      g_usleep(static_cast<gulong>(stop_after_ms) * 1000);
      watchdog->stop();
    }
  } else {
    std::fprintf(stderr, "usage: watchdog_child exit SECONDS | kill NAME SECONDS EXIT_APP STOP_AFTER_MS\n");
    return 2;
  }
  g_usleep(static_cast<gulong>(seconds) * G_USEC_PER_SEC + 1500000);
  const std::string line = "survived\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) < 0 ? 2 : 3;
}
