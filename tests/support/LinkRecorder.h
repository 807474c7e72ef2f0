// A private desktop whose default handler for http, https and mailto links
// and for folders records every link or folder it is given, so tests can
// follow links and folders opened through the real xdg-open or GIO without
// starting a browser, a mail program or a file manager.
#pragma once

#include "support/TestBed.h"

#include <string>
#include <vector>

namespace quorvin::test {

class LinkRecorder {
public:
  // Points XDG_DATA_HOME and XDG_CONFIG_HOME at a scratch directory for the
  // object's life. Child processes (xdg-open) see it at once; GLib in this
  // process reads those variables only once, so for links opened in-process
  // (GIO, gtk_show_uri) make the recorder before GTK starts.
  LinkRecorder();

  // The links (or folder paths) handed over so far, once `count` of them arrived (bounded wait).
  std::vector<std::string> wait_for(size_t count) const;

private:
  ScratchDir dir_;
  std::string data_home_;
  std::string config_home_;
  ScopedEnv data_env_;
  ScopedEnv config_env_;
};

} // namespace quorvin::test
