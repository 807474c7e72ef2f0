/*
 * Probes for a locale with setlocale and, if that fails, compiles it into a scratch directory,
 * points LOCPATH there and probes again.
 */
#include "support/Locales.h"

#include "support/TestBed.h"

#include <glib.h>

#include <clocale>
#include <memory>

namespace quorvin::test {

namespace {

bool installed(const std::string& name) {
  // Copied at once, because the next setlocale call may overwrite the returned buffer.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  const bool found = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  std::setlocale(LC_ALL, old.c_str());
  return found;
}

} // namespace

std::string missing_locale(const std::string& name) {
  if (installed(name))
    return "";
  if (!have_command("localedef"))
    return "needs the locale " + name + " or localedef";
  // One private directory for the process; LOCPATH is read by every setlocale.
  static const auto dir = std::make_unique<ScratchDir>("quorvin-locales");
  // "de_DE.UTF-8" gives the source name "de_DE"; a name without a dot stays whole.
  const std::string base = name.substr(0, name.find('.'));
  run({"localedef", "-i", base, "-f", "UTF-8", *dir / name});
  g_setenv("LOCPATH", dir->path().c_str(), TRUE);
  return installed(name) ? "" : "cannot build the locale " + name;
}

} // namespace quorvin::test
