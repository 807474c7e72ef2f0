// Makes a program start with the user's desktop session: a small shell
// script in ~/.config that waits a few seconds and then runs a command, and
// a desktop entry in ~/.config/autostart that runs that script through sh.
//
// Both files, and any of the two directories made for them, are handed to
// the user, so that they stay the user's own when the program runs as root.
// Writing as root into another user's home, no link inside that home is
// followed (the user could aim one anywhere); every file is created new.
#pragma once

#include <string>

namespace ombrix {

class StartupEntry {
public:
  // Writes nothing. `home` replaces the user's home ("/root" or
  // "/home/<user>") when given (tests).
  StartupEntry(const std::string& user_name, const std::string& app_name, const std::string& entry_name,
               int delay, const std::string& home = "");

  // Rewrites the script (sleep, then `command`) and the desktop entry.
  void create(const std::string& command);
  // Rewrites the desktop entry only.
  void create_startup_desktop_file();
  // Deletes both files when present.
  void remove();

  // "sleep <delay>s\n<command> \n"
  std::string script_text(const std::string& command) const;
  // The desktop entry, its Exec line running sh "<script_path>".
  std::string desktop_text() const;

  const std::string& script_path() const { return script_path_; }
  const std::string& desktop_path() const { return desktop_path_; }
  int delay_seconds() const { return delay_seconds_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& user_home() const { return user_home_; }
  const std::string& app_name() const { return app_name_; }
  const std::string& entry_name() const { return entry_name_; }

private:
  void write_owned(const std::string& subdir, const std::string& name, const std::string& text) const;
  void delete_file(const std::string& subdir, const std::string& name) const;
  std::string file_name(const char* extension) const;

  std::string script_path_;
  std::string desktop_path_;
  int delay_seconds_ = 10;
  std::string user_name_;
  std::string user_home_;
  std::string app_name_;
  std::string entry_name_;
};

} // namespace ombrix
