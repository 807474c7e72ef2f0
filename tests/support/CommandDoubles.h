// Recording test doubles for platform commands.
//
// Each double is a small bash script in a private directory put in front of
// PATH. Every call writes its argument vector (NUL-separated) and,
// unless told otherwise, its standard input to files the test reads back; it
// then prints the canned output and ends with the canned exit code, or runs a
// body of its own; it can be held running until the test lets it go on.
#pragma once

#include "support/TestBed.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {

struct RecordedCall {
  std::vector<std::string> argv; // without the program name
  std::string input;
};

class CommandDoubles {
public:
  CommandDoubles();
  ~CommandDoubles();
  CommandDoubles(const CommandDoubles&) = delete;
  CommandDoubles& operator=(const CommandDoubles&) = delete;

  struct Reply {
    std::string std_out;
    std::string std_err;
    int exit_code = 0;
    bool record_input = true; // false for doubles whose stdin stays open
    std::string body;         // bash run after recording, instead of the canned reply
    // When set, the double waits after recording while this file exists (at
    // most a minute), so a test sees what happens while it still runs; the
    // file's removal (with its scratch directory, on any failure too) lets
    // it go on.
    std::string hold_while;
  };

  // Installs (or replaces) the double `name`.
  void add(const std::string& name, const Reply& reply);
  void add(const std::string& name) { add(name, Reply()); }
  // A double that records each call and then runs the real `name` (as found
  // on PATH now) with the same arguments, standard input left to it.
  void wrap(const std::string& name);

  // Puts the doubles' directory in front of PATH until the object goes.
  void activate();

  std::vector<RecordedCall> calls(const std::string& name) const;
  // The process ids of the calls of `name` still running.
  std::vector<int> running(const std::string& name) const;
  const std::string& dir() const { return bin_->path(); }

private:
  std::unique_ptr<ScratchDir> bin_;
  std::unique_ptr<ScratchDir> records_;
  std::unique_ptr<ScopedEnv> path_;
};

} // namespace quorvin::test
