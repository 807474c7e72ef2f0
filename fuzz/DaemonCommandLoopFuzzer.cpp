// Fuzzes the daemon's command loop with whole sessions from a byte buffer:
// prompt, key, command lines of any shape. Scripts are not run; a recording
// runner answers them. Besides the sanitizers, every session must keep the
// protocol's promises: the prompt comes first and once, every script is one
// of the two cryptsetup commands with each value a single shell word (so the
// passphrase never adds a word), and only the unlock script gets standard
// input.
#include "CommandLoop.h"
#include "LineReader.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using quorvin::daemon::CommandLoop;
using quorvin::daemon::LineReader;

namespace {

constexpr size_t kLineLimit = 512;

// The scratch directory of this run, removed when the fuzzer ends.
std::string scratch_dir;

void remove_scratch_dir() {
  if (scratch_dir.empty())
    return;
  g_remove((scratch_dir + "/rules.d/85-no-automount.rules").c_str());
  g_rmdir((scratch_dir + "/rules.d").c_str());
  g_rmdir(scratch_dir.c_str());
}

std::string rule_path() {
  static const std::string path = [] {
    // Memory-backed where there is such a place: the rule is written durably
    // (fsync), which on a disk would make writing it most of the work.
    std::string pattern = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
    pattern += "/quorvin-fuzz-XXXXXX";
    const char* dir = g_mkdtemp(pattern.data());
    if (dir == nullptr)
      std::abort();
    scratch_dir = dir;
    std::atexit(remove_scratch_dir);
    return scratch_dir + "/rules.d/85-no-automount.rules";
  }();
  return path;
}

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// The script must be exactly the one command, each value one shell word: a
// value that breaks out of its quotes shows up as a word too many.
void check_script(const std::string& script, const std::optional<std::string>& input) {
  if (script.find('\0') != std::string::npos)
    return; // the shell words end there; nothing to parse
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(script.c_str(), &argc, &argv, nullptr))
    broken("a script the shell cannot parse");
  const std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  const std::vector<std::string> unlock = {"cryptsetup", "luksOpen", "-v", "--key-file", "-"};
  const std::vector<std::string> lock = {"cryptsetup", "luksClose", "-v"};
  if (words.size() == 7 && std::equal(unlock.begin(), unlock.end(), words.begin())) {
    if (words[6] != ombrix::file_system::file_basename(words[5]) + "_crypt")
      broken("the mapping name");
    if (!input)
      broken("the passphrase on the unlock script's standard input");
  } else if (words.size() == 4 && std::equal(lock.begin(), lock.end(), words.begin())) {
    if (input)
      broken("no standard input for the lock script");
  } else {
    broken("a script other than the two cryptsetup commands");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Log lines go to standard output; the fuzzer's own report must stay readable.
  ombrix::logging::log_enabled = false;

  std::string output;
  unsigned scripts = 0;
  // A short limit, so that inputs of the fuzzer's sizes also reach the
  // refusal of a line that is too long.
  LineReader reader = LineReader::for_buffer(data, size, kLineLimit);
  CommandLoop loop(
      reader, [&output](const std::string& text) { output += text; },
      [&scripts, data, size](const std::string& script, const std::optional<std::string>& input) {
        ++scripts;
        check_script(script, input);
        // Vary the answer with the input, so that every shape of block is printed.
        const uint8_t pick = size > 0 ? data[scripts % size] : 0;
        ombrix::CommandResult result;
        result.status = (pick & 1) ? -1 : (pick & 0x0e) << 7;
        if (pick & 0x10)
          result.std_out = std::string("out\n");
        if (pick & 0x20)
          result.std_err = std::string("err");
        return result;
      },
      rule_path());
  loop.start_application();

  if (output.rfind(CommandLoop::kPrompt, 0) != 0)
    broken("the prompt first");
  // Nothing the peer sends is ever echoed, so the prompt cannot come twice.
  if (output.find(CommandLoop::kPrompt, 1) != std::string::npos)
    broken("the prompt once");
  return 0;
}
