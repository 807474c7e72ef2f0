// Locales for tests of locale-dependent formatting. A machine (or container)
// often has only C and POSIX installed, so the locale is compiled from the
// system's locale sources into a private directory that LOCPATH points at.
#pragma once

#include "support/TestBed.h"

#include <string>

namespace quorvin::test {

// Makes `name` (such as "de_DE.UTF-8") available to setlocale for the rest of
// the process. Empty when it is, else the reason it cannot be.
std::string missing_locale(const std::string& name);

} // namespace quorvin::test

#define QUORVIN_REQUIRE_LOCALE(name) QUORVIN_SKIP_UNLESS(::quorvin::test::missing_locale(name))
