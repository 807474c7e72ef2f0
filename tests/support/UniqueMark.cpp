/*
 * Zero-pads two 32-bit random numbers to eight hex digits each, so the random part always fills 16
 * characters.
 */
#include "support/UniqueMark.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

namespace quorvin::test {

std::string unique_mark() {
  char random[17];
  std::snprintf(random, sizeof random, "%08x%08x", g_random_int(), g_random_int());
  return "#" + std::to_string(::getpid()) + "-" + random;
}

} // namespace quorvin::test
