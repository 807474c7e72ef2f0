// Prints "<read> <written>" as read_process_io_counters gives them for the
// process id in the first argument, after whatever the library logged.
#include "Utility/ProcessControl.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: io_counters PID\n");
    return 2;
  }
  int64_t read_bytes = -1;
  int64_t written_bytes = -1;
  ombrix::process_helper::read_process_io_counters(std::atoi(argv[1]), read_bytes, written_bytes);
  std::fflush(stdout);
  std::printf("%lld %lld\n", static_cast<long long>(read_bytes), static_cast<long long>(written_bytes));
  return 0;
}
