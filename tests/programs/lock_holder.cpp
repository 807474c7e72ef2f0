// An instance of a program that takes its single-instance lock the way both
// programs do, says whether it got it, and keeps running for a while.
//
//   lock_holder LOCK_ROOT APP_NAME SECONDS [START_AT_MS]
// With START_AT_MS (milliseconds of the real-time clock) the instance first
// waits for that moment and does not end an earlier instance, so that many
// can race for the lock at once. Prints "created=1" or "created=0" and a line
// feed, then sleeps SECONDS and removes its lock. Exit status 0 when it held
// the lock, else 1.
#include "Utility/AppLock.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: lock_holder LOCK_ROOT APP_NAME SECONDS [START_AT_MS]\n");
    return 2;
  }
  ombrix::AppLock lock(argv[2], argv[1]);
  if (argc == 5) {
    const gint64 start_at = std::atoll(argv[4]) * 1000;
    while (g_get_real_time() < start_at)
      g_usleep(100);
  } else {
    lock.kill_existing_process();
  }
  const bool created = lock.create("");
  const std::string line = std::string("created=") + (created ? "1" : "0") + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0)
    return 2;
  g_usleep(static_cast<gulong>(std::atof(argv[3]) * G_USEC_PER_SEC));
  lock.remove();
  return created ? 0 : 1;
}
