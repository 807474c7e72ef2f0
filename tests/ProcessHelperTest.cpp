// The script runner, the temporary directory and command lookup, run for real
// through bash; pkexec is a recording double that runs what it is given, or,
// as root, the real one with a home for root of its own.
#include "Utility/ProcessHelper.h"
#include "Utility/FileSystem.h"
#include "support/CapturedStdout.h"
#include "support/CommandDoubles.h"
#include "support/PrivateRootPkexec.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

namespace ph = ombrix::process_helper;
namespace fs = ombrix::file_system;
using namespace quorvin::test;

namespace {

// Runs the ombrix::process_helper functions against real bash and checks the returned status, the
// output and the files left on disk. Generated scripts land in the fixture's scratch directory,
// which the tests inspect after a run. A script is a header, the commands and this tail, which
// saves the last command's $? in two files: after `(exit 2)` both `2` and `status` hold 2, and the
// script exits with 2. An admin run adds a wrapper script that calls pkexec. The last fixture
// points TMPDIR and HOME at scratch directories to test init_tmp.
constexpr const char* kScriptTail =
    "\n\nexitCode=$?\necho ${exitCode} > ${exitCode}\necho ${exitCode} > status\nexit ${exitCode}\n";

// Every test runs its scripts in a scratch directory of its own.
class ProcessHelperTest : public testing::Test {
protected:
  ScopedTempDir scratch_;
};

std::set<std::string> dir_names(const std::string& dir) {
  const std::vector<std::string> names = fs::dir_list_names(dir);
  return {names.begin(), names.end()};
}

struct ScriptCase {
  std::string commands;
  // The raw wait status, not the exit code: exit code 2 appears as 2 * 256 = 512, while death by a
  // signal leaves the bare signal number.
  int status;
  std::string std_out;
  std::optional<std::string> status_file; // none: the script never got there
};

TEST_F(ProcessHelperTest, ScriptStatusIsTheRawWaitStatusOfItsCommands) {
  // The subshell in `(exit 2)` lets the script go on to its tail. A plain `exit 3` ends bash
  // before the tail, as the kill does, so these two leave no status file although their wait
  // status still comes back.
  const std::vector<ScriptCase> cases = {
      {"echo out; echo err >&2; (exit 2)", 512, "out\n", "2\n"},
      {"true", 0, "", "0\n"},
      {"false", 256, "", "1\n"},
      {"printf 'no newline'", 0, "no newline", "0\n"},
      {"exit 3", 768, "", std::nullopt},
      {"kill -KILL $$", SIGKILL, "", std::nullopt},
      {"cat", 0, "", "0\n"}, // standard input is /dev/null
  };
  for (const auto& c : cases) {
    // A status file left by the previous case would hide a script that stops before its tail:
    // `exit 3` would be judged by the 0 that the printf case wrote.
    fs::file_delete(scratch_ / "status");
    ombrix::CommandResult result = ph::exec_script_sync(c.commands);
    EXPECT_EQ(result.status, c.status) << c.commands;
    EXPECT_EQ(result.std_out.value_or("?"), c.std_out) << c.commands;
    EXPECT_EQ(read_file(scratch_ / "status"), c.status_file) << c.commands;
    if (c.status_file) {
      const std::string code = c.status_file->substr(0, c.status_file->size() - 1);
      EXPECT_EQ(read_file(scratch_ / code), c.status_file) << c.commands;
    }
  }
  EXPECT_EQ(ph::exec_script_sync("echo err >&2").std_err.value_or("?"), "err\n");
  // Only the status files stay: every script was deleted after its run.
  for (const std::string& name : fs::dir_list_names(scratch_.path()))
    EXPECT_EQ(name.find(".sh"), std::string::npos) << name;
}

TEST_F(ProcessHelperTest, ExactScriptText) {
  struct Case {
    std::string commands;
    bool force_locale;
    std::string expected;
  };
  // One newline is appended to the commands whether or not they end in one, so a text with a final
  // newline gets an extra blank line before the tail. Without the forced locale just the LANG=C
  // line goes; the blank lines around it stay.
  const std::vector<Case> cases = {
      {"echo hi", true, std::string("#!/bin/bash\n\nLANG=C\n\necho hi\n") + kScriptTail},
      {"echo hi", false, std::string("#!/bin/bash\n\n\necho hi\n") + kScriptTail},
      {"a\nb\n", true, std::string("#!/bin/bash\n\nLANG=C\n\na\nb\n\n") + kScriptTail},
      {"", true, std::string("#!/bin/bash\n\nLANG=C\n\n\n") + kScriptTail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ph::bash_script_text(c.commands, c.force_locale), c.expected);
    // After the path come three flags that are easy to swap: forced locale, quiet, and the admin
    // wrapper.
    auto path = ph::save_bash_script_temp(c.commands, std::nullopt, c.force_locale, false, false);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_file(*path).value_or("?"), c.expected);
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// With the admin flag two scripts are written: the commands go to the given path, and a wrapper
// with a fixed name goes beside it. The returned path is the wrapper's, the one to be run.
TEST_F(ProcessHelperTest, AdminWrapperText) {
  const std::string dir = scratch_ / "it's \"a\" $(x) \\ \xc3\xa9";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string first = dir + "/it's $(x).sh";
  auto wrapper = ph::save_bash_script_temp("true", first, true, false, true);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(*wrapper, dir + "/script-admin.sh");
  // Both values single-quoted, every "'" in them written as '\''.
  const std::string escaped_dir = scratch_.path() + "/it'\\''s \"a\" $(x) \\ \xc3\xa9";
  // The wrapper passes through the same text builder as other scripts, so its own `#!/bin/bash`
  // lands in the body, where bash reads it as a comment. DISPLAY and XAUTHORITY stay variable
  // references that the wrapper's shell expands when it runs, while both paths are fixed text.
  EXPECT_EQ(read_file(*wrapper).value_or("?"), "#!/bin/bash\n\nLANG=C\n\n#!/bin/bash\npkexec env --chdir='" +
                                                   escaped_dir +
                                                   "' DISPLAY=\"$DISPLAY\" XAUTHORITY=\"$XAUTHORITY\" '" +
                                                   escaped_dir + "/it'\\''s $(x).sh'\n" + kScriptTail);
  EXPECT_EQ(read_file(first).value_or("?"), ph::bash_script_text("true", true));
}

// The scratch path becomes part of a regular expression, so its special characters are escaped
// first; a bare dot would match any character. The two generated names must differ, or the second
// script would replace the first.
TEST_F(ProcessHelperTest, ScriptPaths) {
  // No path or an empty one: a fresh generated name in temp_dir.
  const std::regex generated(
      std::regex_replace(scratch_.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/[0-9]+\\.sh");
  auto none = ph::save_bash_script_temp("true", std::nullopt);
  auto empty = ph::save_bash_script_temp("true", std::string());
  ASSERT_TRUE(none && empty);
  EXPECT_TRUE(std::regex_match(*none, generated)) << *none;
  EXPECT_TRUE(std::regex_match(*empty, generated)) << *empty;
  EXPECT_NE(*none, *empty);

  // A file at the path is replaced; a link at the path is replaced, never
  // written through.
  const std::string given = scratch_ / "given.sh";
  write_file(given, "old contents that are longer than the script text, " + std::string(400, 'x'));
  ASSERT_EQ(ph::save_bash_script_temp("true", given).value_or("?"), given);
  EXPECT_EQ(read_file(given).value_or("?"), ph::bash_script_text("true", true));
  const std::string target = scratch_ / "target";
  write_file(target, "untouched");
  const std::string link = scratch_ / "link.sh";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(ph::save_bash_script_temp("true", link).value_or("?"), link);
  EXPECT_EQ(read_file(target).value_or("?"), "untouched");
  EXPECT_FALSE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
}

TEST_F(ProcessHelperTest, UnwritableScriptGivesNoneAndMinusOne) {
  const std::string nowhere = scratch_ / "missing-dir/x.sh";
  {
    CapturedStdout out;
    EXPECT_FALSE(ph::save_bash_script_temp("true", nowhere, true, false, false));
    EXPECT_EQ(out.text().substr(0, 3), "E: ");
    EXPECT_NE(out.text().find(nowhere), std::string::npos);
  }
  {
    CapturedStdout out;
    EXPECT_FALSE(ph::save_bash_script_temp("true", nowhere, true, true, false));
    EXPECT_EQ(out.text(), "");
  }
  // Without a script there is no child and no wait status, so the run reports -1, and both outputs
  // are none instead of empty text.
  ph::temp_dir = scratch_ / "missing-dir";
  CapturedStdout out;
  ombrix::CommandResult result = ph::exec_script_sync("true");
  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(result.std_out.has_value());
  EXPECT_FALSE(result.std_err.has_value());
  EXPECT_NE(out.text().find("E: "), std::string::npos);
  ph::ScriptOptions quiet_run;
  quiet_run.quiet = true;
  ombrix::CommandResult quiet = ph::exec_script_sync("true", quiet_run);
  EXPECT_EQ(quiet.status, -1);
  // The capture spans both runs. The search for a second `E: ` starts one character after the
  // first, so finding none shows that the quiet run added no line.
  EXPECT_EQ(out.text().find("E: ", out.text().find("E: ") + 1), std::string::npos) << out.text();
  EXPECT_EQ(ph::exec_script_async("true"), 1);
}

// Before the directory is prepared a generated script has no place: nothing
// is written (not at the file-system root either) and every runner fails
// with one error line, none when quiet.
TEST_F(ProcessHelperTest, NoScriptIsWrittenBeforeTheDirectoryIsPrepared) {
  // An empty temp_dir stands for an unprepared directory. Joining a file name to it with a slash
  // would give a path directly under `/`, which the root listing taken before and after would
  // reveal.
  ph::temp_dir.clear();
  const std::set<std::string> root_before = dir_names("/");
  ph::ScriptOptions quiet;
  quiet.quiet = true;
  std::vector<int> statuses;
  std::string console;
  {
    CapturedStdout out;
    // Different results are brought to one scale: a missing path and the asynchronous 1 become -1,
    // like the sync status. Four calls log a line and the fifth is quiet, so five failures go with
    // four lines.
    statuses = {ph::save_bash_script_temp("true") ? 0 : -1,
                ph::save_bash_script_temp("true", std::nullopt, true, false, true) ? 0 : -1,
                ph::exec_script_sync("echo ran").status, ph::exec_script_async("true") == 1 ? -1 : 0,
                ph::exec_script_sync("true", quiet).status};
    console = out.text();
  }
  EXPECT_EQ(statuses, std::vector<int>(5, -1));
  EXPECT_EQ(lines_of(console),
            std::vector<std::string>(4, "E: No temporary directory has been prepared for scripts"))
      << console;
  EXPECT_EQ(dir_names("/"), root_before);
  // A script given its own path does not need the directory.
  EXPECT_EQ(ph::save_bash_script_temp("true", scratch_ / "own.sh").value_or("?"), scratch_ / "own.sh");
}

TEST_F(ProcessHelperTest, PassOutputLeavesBothOutputsNone) {
  CapturedStdout out;
  ph::ScriptOptions options;
  options.pass_output = true;
  ombrix::CommandResult result = ph::exec_script_sync("echo passed", options);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.std_out.has_value());
  EXPECT_FALSE(result.std_err.has_value());
  EXPECT_EQ(out.text(), "passed\n");
}

TEST_F(ProcessHelperTest, InputReachesTheScriptButNotItsFile) {
  ph::ScriptOptions options;
  options.input = "secret value\n";
  // The script has to stay on disk for the search below; once deleted, it could not be searched
  // for the secret. The input travels through standard input, where `read` picks it up.
  options.delete_script = false;
  ombrix::CommandResult result = ph::exec_script_sync("read -r line; echo \"got $line\"", options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.std_out.value_or("?"), "got secret value\n");
  for (const std::string& name : fs::dir_list_names(scratch_.path()))
    EXPECT_EQ(read_file(scratch_ / name).value_or("").find("secret"), std::string::npos) << name;
}

TEST_F(ProcessHelperTest, KeepScriptWhenAsked) {
  ph::ScriptOptions options;
  options.delete_script = false;
  EXPECT_EQ(ph::exec_script_sync("true", options).status, 0);
  int scripts = 0;
  for (const std::string& name : fs::dir_list_names(scratch_.path()))
    scripts += name.ends_with(".sh");
  EXPECT_EQ(scripts, 1);
}

// pkexec here is a double that records its arguments and runs them.
class ProcessHelperAdminTest : public ProcessHelperTest {
protected:
  void SetUp() override {
    ProcessHelperTest::SetUp();
    CommandDoubles::Reply run_it;
    // The quoted "$@" runs the recorded arguments with each kept whole, so a path with spaces or
    // quotes still reaches env as one argument.
    run_it.body = "\"$@\"";
    doubles_.add("pkexec", run_it);
    doubles_.activate();
    admin_.as_admin = true;
  }
  CommandDoubles doubles_;
  ph::ScriptOptions admin_;
};

TEST_F(ProcessHelperAdminTest, DeleteRemovesTheWrapperAndKeepsTheFirstScript) {
  // Both values carry a command substitution. The wrapper refers to the variables inside double
  // quotes, and bash does not parse the result of an expansion again, so the text arrives
  // unchanged and no `pwned` file appears.
  const std::string display = ":90 it's \"$(touch pwned)\"";
  const std::string xauthority = "/tmp/x auth`touch pwned`";
  ScopedEnv display_env("DISPLAY", display);
  ScopedEnv xauthority_env("XAUTHORITY", xauthority);
  // The code 3 travels outwards: the first script ends at `exit 3`, env and the double end with
  // the same code, and the wrapper's tail reads it from $?, records it and exits with it, which
  // gives 3 * 256 = 768.
  ombrix::CommandResult result = ph::exec_script_sync("echo as root; exit 3", admin_);
  EXPECT_EQ(result.status, 768);
  EXPECT_EQ(result.std_out.value_or("?"), "as root\n");

  auto calls = doubles_.calls("pkexec");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].argv.size(), 5u);
  EXPECT_EQ(calls[0].argv[0], "env");
  EXPECT_EQ(calls[0].argv[1], "--chdir=" + scratch_.path());
  EXPECT_EQ(calls[0].argv[2], "DISPLAY=" + display);
  EXPECT_EQ(calls[0].argv[3], "XAUTHORITY=" + xauthority);
  const std::string first = calls[0].argv[4];
  EXPECT_EQ(fs::file_parent(first).value_or("?"), scratch_.path());
  EXPECT_TRUE(fs::file_exists_regular(first));
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "script-admin.sh"));
  // Wrapper and first script ran in temp_dir and both wrote "status".
  EXPECT_EQ(read_file(scratch_ / "status").value_or("?"), "3\n");
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "pwned"));
}

TEST_F(ProcessHelperAdminTest, RefusedAuthenticationIsPkexecsOwnCode) {
  CommandDoubles::Reply refuse;
  refuse.exit_code = 126;
  // Adding pkexec again replaces the reply from SetUp, even after activation. The new one ends
  // with 126 and does not run its arguments; the wrapper's tail records that code, and the result
  // is 126 * 256 = 32256.
  doubles_.add("pkexec", refuse);
  ombrix::CommandResult result = ph::exec_script_sync("touch ran", admin_);
  EXPECT_EQ(result.status, 126 * 256);
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "ran"));
  EXPECT_EQ(read_file(scratch_ / "status").value_or("?"), "126\n");
}

// The real pkexec as root starts the first script in root's home; here that
// home is a private tmpfs (support/PrivateRootPkexec.h), never the machine's.
// The script runs in its own directory, whatever that directory is called,
// and writes its status files there; the home stays empty.
TEST_F(ProcessHelperTest, RealPkexecRunsTheScriptInItsOwnDirectory) {
  QUORVIN_REQUIRE_SYSTEM_BUS();
  CommandDoubles doubles;
  PrivateRootPkexec pkexec(doubles);
  QUORVIN_SKIP_UNLESS(pkexec.missing());
  doubles.activate();
  ph::ScriptOptions admin;
  admin.as_admin = true;
  std::vector<std::string> names = {"plain"};
  for (const std::string& text : hostile_texts())
    if (text.find('/') == std::string::npos)
      names.push_back(text);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string dir = scratch_ / name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ph::temp_dir = dir;
    // `pwd` and the relative name `made-here` show which directory the script runs in. The
    // parentheses around `exit 3` matter: the script then reaches its tail and writes its status
    // files, which a bare exit would skip.
    ombrix::CommandResult result = ph::exec_script_sync("id -u; pwd; echo made > made-here; (exit 3)", admin);
    EXPECT_EQ(result.status, 768) << result.std_err.value_or("");
    EXPECT_EQ(result.std_out.value_or("?"), "0\n" + dir + "\n");
    EXPECT_EQ(read_file(dir + "/status").value_or("?"), "3\n");
    EXPECT_EQ(read_file(dir + "/3").value_or("?"), "3\n");
    EXPECT_EQ(read_file(dir + "/made-here").value_or("?"), "made\n");
    const std::vector<std::string> homes = pkexec.homes_left();
    ASSERT_EQ(homes.size(), doubles.calls("pkexec").size());
    EXPECT_EQ(homes.back(), "") << "root's home holds nothing afterwards";
  }
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "pwned"));
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "X"));
}

struct SyncCase {
  std::string cmd;
  int status;
  std::string std_out;
  std::string std_err;
};

TEST_F(ProcessHelperTest, ExecSync) {
  // Commands are split by shell quoting rules but handed to no shell. In the printf case `a b`, `c
  // d` and `e` are three arguments, and printf repeats its format for each, which gives `a b|c
  // d|e|`.
  const std::vector<SyncCase> cases = {
      {"true", 0, "", ""},
      {"false", 256, "", ""},
      {"sh -c 'echo out; echo err >&2; exit 2'", 512, "out\n", "err\n"},
      {"printf '%s|' \"a b\" c\\ d 'e'", 0, "a b|c d|e|", ""},
      {"echo $HOME *", 0, "$HOME *\n", ""}, // no shell: no variables, no wildcards
      {"echo a | cat", 0, "a | cat\n", ""},
      {"cat", 0, "", ""}, // standard input is /dev/null
  };
  for (const auto& c : cases) {
    ombrix::CommandResult result = ph::exec_sync(c.cmd);
    EXPECT_EQ(result.status, c.status) << c.cmd;
    EXPECT_EQ(result.std_out.value_or("?"), c.std_out) << c.cmd;
    EXPECT_EQ(result.std_err.value_or("?"), c.std_err) << c.cmd;
  }
}

TEST_F(ProcessHelperTest, ExecSyncFailuresAreMinusOneAndLogged) {
  // An unknown program, an unclosed quote of either kind, an empty command and a file without
  // execute permission all end alike: no program runs, so there is no wait status to pass on.
  const std::vector<std::string> cases = {"quorvin-no-such-program --x", "echo 'unbalanced",
                                          "echo \"unbalanced", "", scratch_ / "not-executable"};
  write_file(scratch_ / "not-executable", "#!/bin/sh\n");
  for (const std::string& cmd : cases) {
    CapturedStdout out;
    ombrix::CommandResult result = ph::exec_sync(cmd);
    EXPECT_EQ(result.status, -1) << cmd;
    EXPECT_FALSE(result.std_out.has_value()) << cmd;
    EXPECT_FALSE(result.std_err.has_value()) << cmd;
    const std::string text = out.text();
    EXPECT_EQ(text.substr(0, 3), "E: ") << cmd;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// Every hostile value, single-quoted, is exactly one argument again, both
// for the splitting of exec_sync and for real bash running a script.
TEST_F(ProcessHelperTest, QuotedValuesComeBackUnchanged) {
  std::vector<std::string> values = hostile_texts();
  values.insert(values.end(), {"", "'", "''", "\\'", "a\\", "'$(id)'", "\"'\"'\"", "\n", " "});
  for (const std::string& value : values) {
    const std::string quoted = fs::shell_quote(value);
    EXPECT_EQ(quoted, "'" + fs::escape_single_quote(value) + "'");
    // The NUL after the value makes its end visible, so an empty value or one ending in a newline
    // is still checked exactly. The expected text builds the NUL with a count, because a literal
    // "\0" would be read as an empty C string.
    ombrix::CommandResult sync = ph::exec_sync("printf '%s\\0' " + quoted);
    EXPECT_EQ(sync.status, 0) << value;
    EXPECT_EQ(sync.std_out.value_or("?"), value + std::string(1, '\0')) << value;
    // The value stands in the script twice, once through shell_quote and once between hand-written
    // quotes around escape_single_quote, so both ways have to give the same argument.
    ombrix::CommandResult script = ph::exec_script_sync("printf '%s\\0' " + quoted + "; printf '%s\\0' '" +
                                                        fs::escape_single_quote(value) + "'");
    EXPECT_EQ(script.status, 0) << value;
    EXPECT_EQ(script.std_out.value_or("?"), value + std::string(1, '\0') + value + std::string(1, '\0'))
        << value;
  }
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "pwned"));
  EXPECT_FALSE(fs::file_or_dir_exists("pwned"));
}

TEST_F(ProcessHelperTest, CommandLookup) {
  gchar* bash = g_find_program_in_path("bash");
  // The answer keeps a newline after the path, so a caller that wants the bare path must strip it;
  // a missing command gives empty text. GLib's own answer is allocated and released with g_free.
  EXPECT_EQ(ph::get_cmd_path("bash"), std::string(bash) + "\n");
  g_free(bash);
  EXPECT_EQ(ph::get_cmd_path("quorvin-no-such-command"), "");
  EXPECT_EQ(ph::get_cmd_path("x'; touch pwned; '"), "");
  EXPECT_EQ(ph::get_cmd_path("--help"), "");
  EXPECT_EQ(ph::get_cmd_path("-a"), "");
  EXPECT_FALSE(fs::file_or_dir_exists("pwned"));
  if (have_command("udisksctl")) {
    const std::string path = ph::get_cmd_path("udisksctl");
    EXPECT_TRUE(path.ends_with("/udisksctl\n")) << path;
  }
}

TEST_F(ProcessHelperTest, CommandLookupsTogetherMatchOneByOne) {
  // Answers keep the order and number of the questions, so callers can match them by index: `bash`
  // is asked twice and gets two entries, and an unknown name holds its place with empty text
  // instead of being dropped.
  const std::vector<std::string> commands = {
      "bash", "quorvin-no-such-command", "x'; touch pwned; '", "--help", "-a", "/bin/sh", "sh", "",
      "bash", "$(touch pwned)"};
  const std::vector<std::string> together = ph::get_cmd_paths(commands);
  ASSERT_EQ(together.size(), commands.size());
  for (size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(together[i], ph::get_cmd_path(commands[i])) << commands[i];
  EXPECT_NE(together[0], "");
  EXPECT_EQ(together[1], "");
  EXPECT_TRUE(ph::get_cmd_paths({}).empty());
  EXPECT_FALSE(fs::file_or_dir_exists("pwned"));
  EXPECT_FALSE(fs::file_or_dir_exists(scratch_ / "pwned"));
}

TEST_F(ProcessHelperTest, AsyncScriptRunsInTempDir) {
  EXPECT_EQ(ph::exec_script_async("echo async > async-ran"), 0);
  const std::string marker = scratch_ / "async-ran";
  // The 0 above means that the script was started, not that it has finished, so this polls for up
  // to 100 * 50 ms = 5 s. It compares contents because the shell creates the file before echo
  // fills it.
  for (int i = 0; i < 100 && read_file(marker).value_or("") != "async\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(marker).value_or("?"), "async\n");
}

TEST_F(ProcessHelperTest, TempSubdir) {
  auto made = ph::create_temp_subdir();
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::file_parent(*made).value_or("?"), scratch_.path());
  EXPECT_EQ(fs::file_basename(*made).size(), 8u);
  EXPECT_TRUE(fs::dir_exists(*made));
}

// init_tmp under a private TMPDIR and HOME.
class TempDirTest : public testing::Test {
protected:
  // Members are built in this order and destroyed in reverse, so this one goes last. The ScopedEnv
  // members take the paths of the two directories in their initialisers and must therefore stay
  // below them.
  TempDirRestore restore_;
  ScratchDir tmp_;
  ScratchDir home_;
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path()};
  ScopedEnv home_env_{"HOME", home_.path()};

  // lstat reports on the path itself, so a link does not pass for its target. The struct starts
  // zeroed: if the call fails the mode is 0, which does not match the expected 0700.
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  void expect_leaf_of(const std::string& parent) {
    EXPECT_EQ(fs::file_parent(ph::temp_dir).value_or("?"), parent);
    const std::string leaf = fs::file_basename(ph::temp_dir);
    EXPECT_EQ(leaf.size(), 8u);
    EXPECT_EQ(leaf.find_first_not_of(ombrix::misc::kAlphanumeric), std::string::npos);
    EXPECT_TRUE(fs::dir_exists(ph::temp_dir));
    EXPECT_EQ(mode_of(ph::temp_dir), 0700u);
  }
};

TEST_F(TempDirTest, PrivateDirectoryUnderTmp) {
  ph::init_tmp("quorvin");
  expect_leaf_of(tmp_ / "quorvin");
  EXPECT_EQ(mode_of(tmp_ / "quorvin"), 0700u);
  // The probe ran there and was deleted; its status files stay.
  EXPECT_EQ(fs::dir_list_names(ph::temp_dir), (std::vector<std::string>{"0", "status"}));
  const std::string first = ph::temp_dir;
  ph::init_tmp("quorvin"); // the existing private parent is used again
  expect_leaf_of(tmp_ / "quorvin");
  EXPECT_NE(ph::temp_dir, first);
  EXPECT_FALSE(fs::file_or_dir_exists(home_ / ".temp"));
}

TEST_F(TempDirTest, UnsafeParentFallsBackToHome) {
  enum class Plant { kForeignOwner, kSymlink, kGroupWritable, kFile };
  const std::vector<std::pair<Plant, std::string>> cases = {{Plant::kForeignOwner, "foreign-owned"},
                                                            {Plant::kSymlink, "symlink"},
                                                            {Plant::kGroupWritable, "group-writable"},
                                                            {Plant::kFile, "plain file"}};
  for (const auto& [plant, label] : cases) {
    // Giving a directory to another user takes root. This case is passed over with a printed line,
    // since GTEST_SKIP would end the whole test and drop the remaining cases.
    if (plant == Plant::kForeignOwner && !is_root()) {
      std::cout << "[ SKIPPED  ] " << label << ": a foreign owner needs root\n";
      continue;
    }
    // Every case gets a TMPDIR of its own in place of the fixture's, so nothing planted earlier
    // remains. HOME is shared, so after the first fallback the directory under it exists already
    // and must be accepted again.
    ScratchDir tmp;
    ScopedEnv tmp_env("TMPDIR", tmp.path());
    ScratchDir elsewhere;
    const std::string parent = tmp / "quorvin";
    std::string watched = parent;
    switch (plant) {
    case Plant::kForeignOwner:
      ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
      ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
      break;
    case Plant::kSymlink:
      ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0700), 0);
      ASSERT_EQ(::symlink(elsewhere.path().c_str(), parent.c_str()), 0);
      watched = elsewhere.path();
      break;
    case Plant::kGroupWritable:
      ASSERT_EQ(::mkdir(parent.c_str(), 0770), 0);
      // The umask cuts the mode given to mkdir: with 022, 0770 becomes 0750 and the group could
      // not write. chmod ignores the umask and sets the bit the case depends on.
      ASSERT_EQ(::chmod(parent.c_str(), 0770), 0);
      break;
    case Plant::kFile:
      write_file(parent, "");
      break;
    }
    ph::init_tmp("quorvin");
    SCOPED_TRACE(label);
    expect_leaf_of(home_ / ".temp/quorvin");
    if (plant != Plant::kFile) {
      EXPECT_TRUE(fs::dir_list_names(watched).empty());
    }
    EXPECT_EQ(mode_of(home_ / ".temp/quorvin"), 0700u);
  }
}

} // namespace
