/*
 * Sets up a scratch desktop in which opening a link runs a shell script that appends its argument
 * to a file, then polls that file for finished lines. The script runs as a process of its own, so
 * the file is the channel between opener and test.
 */
#include "support/LinkRecorder.h"

#include <glib/gstdio.h>

#include <chrono>
#include <thread>

namespace quorvin::test {

LinkRecorder::LinkRecorder()
    : data_home_(dir_ / "data"), config_home_(dir_ / "config"), data_env_("XDG_DATA_HOME", data_home_),
      config_env_("XDG_CONFIG_HOME", config_home_) {
  g_mkdir_with_parents((data_home_ + "/applications").c_str(), 0755);
  g_mkdir_with_parents(config_home_.c_str(), 0755);
  const std::string recorder = dir_ / "record";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "links") + "'\n");
  g_chmod(recorder.c_str(), 0755);
  write_file(data_home_ + "/applications/quorvin-record.desktop",
             "[Desktop Entry]\nType=Application\nName=Record\nNoDisplay=true\nExec=" + recorder +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "inode/directory;\n");
  write_file(config_home_ + "/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=quorvin-record.desktop\n"
             "x-scheme-handler/https=quorvin-record.desktop\nx-scheme-handler/mailto=quorvin-record.desktop\n"
             "inode/directory=quorvin-record.desktop\n");
}

std::vector<std::string> LinkRecorder::wait_for(size_t count) const {
  std::vector<std::string> links;
  // Up to 100 rounds, 50 ms apart, make about five seconds; after that the result may hold fewer
  // than count links. A file not there yet reads as no links.
  for (int i = 0; i < 100; ++i) {
    links.clear();
    const std::string text = read_file(dir_ / "links").value_or("");
    // Text after the last line feed is left out, so a half-written link waits for a later round.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      links.push_back(text.substr(start, end - start));
    if (links.size() >= count)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return links;
}

} // namespace quorvin::test
