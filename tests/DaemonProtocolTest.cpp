// The daemon's line protocol, proven on the real daemon binary as a child
// over real pipes, as root (the daemon refuses to run otherwise). LUKS
// commands run against a recording cryptsetup double where a success must be
// shown (device-mapper is missing here) and against the real cryptsetup on a
// real LUKS loop device for the real failure paths.
#include "Utility/FileSystem.h"
#include "support/CommandDoubles.h"
#include "support/InteractiveChild.h"
#include "support/LoopDevice.h"
#include "support/OwnMountNamespace.h"
#include "support/ProcessScan.h"
#include "support/TestBed.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {
namespace {

using ombrix::file_system::shell_quote;

const std::string kDaemon = QUORVIN_BINARY_DIR "/daemon/quorvin-daemon";
// The path goes through /var/run, which on common Linux systems is a link to /run, so the private
// mount on /run/lock below covers this file too.
const std::string kLockFile = "/var/run/lock/quorvin-daemon/lock";
// The lock directory is this executable's own: no other suite's daemon meets it.
const auto* const kOwnRunLock = testing::AddGlobalTestEnvironment(new OwnMountNamespace({"/run/lock"}));
// The line feed belongs to the constant because start() reads exactly this many bytes, 17, and
// compares them whole.
const std::string kPrompt = "WAITING_FOR_KEY:\n";
// Holds neither a pipe nor a line feed, since the first pipe ends the key field and a line feed
// ends the line.
const std::string kKey = "Sess10nKey0fThirtyTwoCharacters9";

// What cryptsetup is given to open `device` as `mapping`, and to close `target`.
std::vector<std::string> luks_open_args(const std::string& device, const std::string& mapping) {
  // The program name is left out because the double records arguments alone. The dash after
  // --key-file makes cryptsetup take the passphrase from standard input, where a line feed would
  // count as part of it.
  return {"luksOpen", "-v", "--key-file", "-", device, mapping};
}
std::vector<std::string> luks_close_args(const std::string& target) {
  return {"luksClose", "-v", target};
}

// What one daemon left behind after its prompt. The status is the raw wait status, so it has to go
// through WIFEXITED and WEXITSTATUS before it can be compared with an exit code.
struct Transcript {
  std::string out;
  std::string err;
  std::optional<int> status;
};

// Tests share one thing, the lock file at its fixed path, which is why it is deleted before and
// after each of them. The scratch directories are new for each test.
class DaemonProtocol : public ::testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    // Without udisksctl the daemon reports a missing dependency and ends before its prompt, so
    // start() could not succeed.
    QUORVIN_REQUIRE_COMMAND("udisksctl");
    // A lock left by an earlier daemon would make the new one deal with the process named in it
    // before it starts to serve.
    ombrix::file_system::file_delete(kLockFile);
  }
  void TearDown() override { ombrix::file_system::file_delete(kLockFile); }

  // The rules.d directory is not created here: automount_off has to make it, and the automount
  // test relies on that.
  std::string rule_path() const { return rules_ / "rules.d/85-no-automount.rules"; }

  // A daemon whose temporary directory lies in tmp_ and whose udev rule is
  // rule_path(); it has written its prompt (checked) when this returns.
  std::unique_ptr<InteractiveChild> start() {
    // Both variables keep the daemon's files inside this fixture: its scripts go to tmp_ and its
    // udev rule to rules_, not to the machine's own rules.
    auto daemon = std::make_unique<InteractiveChild>(
        std::vector<std::string>{kDaemon},
        std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.path()},
                                                          {"QUORVIN_DAEMON_UDEV_RULE", rule_path()}});
    EXPECT_TRUE(daemon->started()) << daemon->start_error();
    // Reading by size leaves whatever follows the prompt in the pipe for the test to find. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(daemon->read_bytes(kPrompt.size()), kPrompt) << "the prompt comes first";
    return daemon;
  }

  // A whole session: `input` written, the input closed, everything after
  // the prompt read to the end.
  Transcript session(const std::string& input) {
    // The input is closed before reading, so a session without an exit line ends at end of input
    // instead of waiting for more. Output is read to its end before the exit is awaited, and the
    // error text is taken last, when nothing can be added to it.
    auto daemon = start();
    daemon->write(input);
    daemon->close_input();
    Transcript transcript;
    transcript.out = daemon->read_to_end();
    transcript.status = daemon->wait_exit();
    transcript.err = daemon->std_err();
    return transcript;
  }

  // Every line of the session framed with the key, after the key line.
  std::string framed(const std::vector<std::string>& commands) {
    // With the commands luks_lock and exit this gives three lines: KEY, KEY|luks_lock and
    // KEY|exit. Use it once per daemon, because a second bare key line is answered with "Command
    // not understood".
    std::string text = kKey + "\n";
    for (const std::string& command : commands)
      text += kKey + "|" + command + "\n";
    return text;
  }

  ScratchDir tmp_{"quorvin-daemon-tmp"};
  ScratchDir rules_{"quorvin-daemon-rules"};
};

TEST_F(DaemonProtocol, PromptsOnceBeforeReadingAndEndsCleanlyOnExit) {
  auto daemon = start();
  // This must come before the key is written, or an answer to the key could be mistaken for early
  // output.
  EXPECT_EQ(daemon->read_available(), "") << "nothing but the prompt before the key";
  daemon->write("\n\n" + kKey + "\n");
  // The lock is taken before the prompt, by this very process.
  EXPECT_EQ(read_file(kLockFile), std::to_string(daemon->pid()) + ";");
  daemon->write(kKey + "|exit\n");
  // The input is still open here, so reaching the end of the output shows that the exit line ended
  // the daemon, not an end of input.
  EXPECT_EQ(daemon->read_to_end(), "") << "exit is not answered";
  const std::optional<int> status = daemon->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(read_file(kLockFile).has_value()) << "exit removes the lock file";
  EXPECT_EQ(daemon->std_err(), "");
}

// Each row gets a daemon of its own. The two error answers differ in effect: an invalid key ends
// the session with code 1, while a command that is not understood is answered and the next line is
// served.
TEST_F(DaemonProtocol, SessionsEndAsTheProtocolSays) {
  struct Case {
    std::string name;
    std::string input;
    std::string answer; // everything after the prompt
    int exit_code;
  };
  const std::string invalid = "E: Invalid session key!\n";
  const std::string not_understood = "E: Command not understood\n";
  // Lengths count without the line feed. The prefix "k|automount_on|" has 15 characters, so 65536
  // - 15 more make a line of exactly 65536, which is still served. The line with 70000 letters has
  // 70012 characters and is answered like a wrong key. automount_on suits the longest line because
  // it gives no answer.
  std::vector<Case> cases = {
      {"end of input at once", "", "", 0},
      {"end of input after empty lines", "\n\n\n", "", 0},
      {"end of input after the key", "k\n", "", 0},
      {"exit after skipped empty lines", "\n\nk\nk|exit\n", "", 0},
      {"last line without a line feed", "k\nk|exit", "", 0},
      {"exit with arguments", "k\nk|exit|now\n", "", 0},
      {"nothing is read after exit", "k\nk|exit\nwrong|exit\n", "", 0},
      {"wrong key", "k\nx|exit\n", invalid, 1},
      {"key in another case", "key\nKEY|exit\n", invalid, 1},
      {"prefix of the key", "key\nke|exit\n", invalid, 1},
      {"key with more after it", "key\nkeyy|exit\n", invalid, 1},
      {"empty line after the key", "k\n\nk|exit\n", invalid, 1},
      {"empty key field", "k\n|exit\n", invalid, 1},
      {"carriage return belongs to the key", "k\r\nk|exit\n", invalid, 1},
      {"key alone", "k\nk\nk|exit\n", not_understood, 0},
      {"empty command word", "k\nk|\nk||luks_lock\nk|exit\n", not_understood + not_understood, 0},
      {"unknown words", "k\nk|open_baobab|/tmp\nk|EXIT\nk|exit \n",
       not_understood + not_understood + not_understood, 0},
      {"a line too long to hold", "k\nk|luks_lock|" + std::string(70000, 'a') + "\nk|exit\n", invalid, 1},
      {"a longest line is served", "k\nk|automount_on|" + std::string(65536 - 15, 'a') + "\nk|exit\n", "", 0},
  };
  for (const std::string& hostile : hostile_texts()) {
    // A pipe would end the key field early and a line feed would end the line, so such texts
    // cannot be a key in this protocol.
    if (hostile.find_first_of("|\n") != std::string::npos)
      continue;
    // Each remaining text is tried twice: as the session's own key, where it must match itself
    // byte for byte, and against the key "k", where it must be refused.
    cases.push_back({"hostile key " + hostile, hostile + "\n" + hostile + "|exit\n", "", 0});
    cases.push_back({"hostile wrong key " + hostile, "k\n" + hostile + "|exit\n", invalid, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transcript transcript = session(c.input);
    EXPECT_EQ(transcript.out, c.answer);
    ASSERT_TRUE(transcript.status.has_value());
    EXPECT_TRUE(WIFEXITED(*transcript.status)) << *transcript.status;
    // The exit code also decides the lock check below: code 1 expects the lock file to remain,
    // code 0 expects it gone.
    EXPECT_EQ(WEXITSTATUS(*transcript.status), c.exit_code);
    // A wrong key ends the daemon at once and leaves its lock; the normal end removes it.
    EXPECT_EQ(read_file(kLockFile).has_value(), c.exit_code == 1);
    EXPECT_EQ(transcript.err, "");
    // Rows with a wrong key leave the lock behind, and the next row's daemon must not meet it.
    ombrix::file_system::file_delete(kLockFile);
  }
}

// Checks both directions of one command: what cryptsetup receives as arguments and input, and how
// its result comes back as an answer block.
TEST_F(DaemonProtocol, AnswersLuksCommandsWithTheScriptsStatusAndOutputs) {
  struct Case {
    std::string name;
    std::string command;
    CommandDoubles::Reply reply;
    std::vector<std::string> argv; // what cryptsetup is given
    std::string input;             // and on its standard input
    std::string answer;
  };
  // STATUS is the wait status, which is the exit code times 256: 1 gives 256, 2 gives 512 and 4
  // gives 1024. An output block appears only if there is text, and one line feed is added after
  // it, so text that already ends in one is followed by an empty line. The mapping is the last
  // path component plus _crypt. A bare name adds an error text, and cryptsetup still runs.
  const std::vector<Case> cases = {
      {"unlock with output only",
       "luks_unlock|/dev/sdb2|secret",
       {"Key slot 0 unlocked.\nCommand successful.\n", "", 0},
       luks_open_args("/dev/sdb2", "sdb2_crypt"),
       "secret",
       "STATUS=0\nSTD_OUT:\nKey slot 0 unlocked.\nCommand successful.\n\n"},
      {"unlock failing with an error only",
       "luks_unlock|/dev/sdb2|wrong",
       {"", "No key available with this passphrase.\n", 2},
       luks_open_args("/dev/sdb2", "sdb2_crypt"),
       "wrong",
       "STATUS=512\nSTD_ERR:\nNo key available with this passphrase.\n\n"},
      {"both outputs",
       "luks_unlock|/dev/disk/by-id/usb-x-part1|pw",
       {"out", "err", 1},
       luks_open_args("/dev/disk/by-id/usb-x-part1", "usb-x-part1_crypt"),
       "pw",
       "STATUS=256\nSTD_OUT:\nout\nSTD_ERR:\nerr\n"},
      {"no output at all",
       "luks_unlock|/dev/sdc|pw",
       {"", "", 0},
       luks_open_args("/dev/sdc", "sdc_crypt"),
       "pw",
       "STATUS=0\n"},
      {"unlock of a bare name",
       "luks_unlock|sdb2|pw",
       {"", "", 0},
       luks_open_args("sdb2", "sdb2_crypt"),
       "pw",
       "E: unknown device\nSTATUS=0\n"},
      {"empty passphrase",
       "luks_unlock|/dev/sdb2|",
       {"", "", 0},
       luks_open_args("/dev/sdb2", "sdb2_crypt"),
       "",
       "STATUS=0\n"},
      {"lock",
       "luks_lock|/dev/mapper/sdb2_crypt",
       {"Command successful.\n", "", 0},
       luks_close_args("/dev/mapper/sdb2_crypt"),
       "",
       "STATUS=0\nSTD_OUT:\nCommand successful.\n\n"},
      {"lock failing",
       "luks_lock|/dev/mapper/gone",
       {"", "Device gone is not active.\n", 4},
       luks_close_args("/dev/mapper/gone"),
       "",
       "STATUS=1024\nSTD_ERR:\nDevice gone is not active.\n\n"},
      {"lock of a bare name",
       "luks_lock|sdb2_crypt",
       {"", "", 0},
       luks_close_args("sdb2_crypt"),
       "",
       "E:unknown deviceSTATUS=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set of doubles for each row, so the recorded calls are those of this row alone.
    CommandDoubles doubles;
    doubles.add("cryptsetup", c.reply);
    doubles.activate();
    const Transcript transcript = session(framed({c.command, "exit"}));
    EXPECT_EQ(transcript.out, c.answer);
    const std::vector<RecordedCall> calls = doubles.calls("cryptsetup");
    // Fatal on purpose: the checks below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, c.argv);
    EXPECT_EQ(calls[0].input, c.input);
  }
}

TEST_F(DaemonProtocol, SurvivesCryptsetupEndingBeforeItReadsThePassphrase) {
  CommandDoubles doubles;
  CommandDoubles::Reply reply;
  // Recording the input would mean reading it, and this case needs a cryptsetup that never does.
  reply.record_input = false;
  // The script closes its standard input first, so the passphrase has no reader left. Exit code 3
  // is what becomes STATUS=768.
  reply.body = "exec 0<&-\necho 'gone early' >&2\nexit 3";
  doubles.add("cryptsetup", reply);
  doubles.activate();
  // cryptsetup ends without reading: the daemon neither waits for the unread
  // passphrase nor stops, and serves the next line.
  const std::string passphrase(65000, 'p');
  // With key, command and device the first line has 65055 characters, just under the longest line
  // the daemon serves. The luks_lock without a device needs no cryptsetup and proves that the
  // session goes on.
  const Transcript transcript = session(framed({"luks_unlock|/dev/sdb2|" + passphrase, "luks_lock", "exit"}));
  // rfind from position 0 asks whether the output starts with this text. The error text that
  // follows the second status is left to the test of short lines.
  EXPECT_EQ(transcript.out.rfind("STATUS=768\nSTD_ERR:\ngone early\n\nSTATUS=256\n", 0), 0u)
      << transcript.out;
  EXPECT_TRUE(exited_with(transcript.status, 0));
}

TEST_F(DaemonProtocol, HostileDevicePathsReachCryptsetupAsOneArgumentEach) {
  CommandDoubles doubles;
  // Added without a reply, the double succeeds silently, so each command is answered with a bare
  // STATUS=0 line.
  doubles.add("cryptsetup");
  doubles.activate();
  std::vector<std::string> commands;
  std::vector<std::vector<std::string>> expected;
  for (const std::string& hostile : hostile_texts()) {
    // These two characters would split the line before the path reached cryptsetup, which is a
    // matter of framing and not of quoting.
    if (hostile.find_first_of("|\n") != std::string::npos)
      continue;
    const std::string device = "/dev/" + hostile;
    // A text with a slash in it contributes just its last component to the mapping, so the
    // expected name is computed and not simply joined.
    const std::string mapping = ombrix::file_system::file_basename(device) + "_crypt";
    commands.push_back("luks_unlock|" + device + "|pw");
    expected.push_back(luks_open_args(device, mapping));
    commands.push_back("luks_lock|" + device);
    expected.push_back(luks_close_args(device));
  }
  commands.push_back("exit");
  const Transcript transcript = session(framed(commands));
  std::string answers;
  // One answer fewer than there are commands, because the closing exit is not answered.
  for (size_t i = 0; i + 1 < commands.size(); ++i)
    answers += "STATUS=0\n";
  EXPECT_EQ(transcript.out, answers);
  const std::vector<RecordedCall> calls = doubles.calls("cryptsetup");
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].argv, expected[i]);
  // Nothing of a device path ran as a command.
  walk_files(tmp_.path(), [](const std::string& path) {
    const std::string name = ombrix::file_system::file_basename(path);
    EXPECT_TRUE(name != "pwned" && name != "X") << path;
  });
}

TEST_F(DaemonProtocol, ShortLinesAreAnsweredWithoutRunningAnything) {
  CommandDoubles doubles;
  doubles.add("cryptsetup");
  doubles.activate();
  const Transcript transcript = session(
      framed({"luks_unlock", "luks_unlock|/dev/sdb2", "luks_lock", "luks_lock|/dev/mapper/x", "exit"}));
  // Missing arguments are reported together: luks_unlock alone names both in one block. A line
  // that stops after the device lacks the passphrase, whereas a pipe with nothing after it passes
  // an empty one, as the unlock table shows.
  EXPECT_EQ(transcript.out,
            "STATUS=256\nSTD_ERR:\n"
            "luks_unlock: missing argument: device path\nluks_unlock: missing argument: passphrase\n\n"
            "STATUS=256\nSTD_ERR:\nluks_unlock: missing argument: passphrase\n\n"
            "STATUS=256\nSTD_ERR:\nluks_lock: missing argument: device path\n\n"
            "STATUS=0\n");
  ASSERT_EQ(doubles.calls("cryptsetup").size(), 1u) << "only the complete line ran";
  EXPECT_TRUE(exited_with(transcript.status, 0));
}

TEST_F(DaemonProtocol, SwitchesUsbAutomountWithOneUdevRule) {
  const std::string rule = "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\"\n";
  // The automount commands are not answered; the answer to a lock after
  // each shows that it has run.
  CommandDoubles doubles;
  doubles.add("cryptsetup");
  doubles.activate();
  // Lines are served in order, so once STATUS=0 for this lock has been read, the automount command
  // before it has finished and the rule file can be inspected.
  const std::string marker = kKey + "|luks_lock|/dev/marker\n";
  auto daemon = start();
  daemon->write(framed({"automount_off"}) + marker);
  EXPECT_EQ(daemon->read_line(), "STATUS=0");
  EXPECT_EQ(read_file(rule_path()), rule) << "written, parent directories included";
  {
    // Replaced whole, not appended to.
    write_file(rule_path(), "stale rule text that is longer than the rule itself\n\n\n");
    // The stale text has 54 bytes and the rule 40, so writing over it without cutting it off would
    // leave a visible tail of 14.
    daemon->write(kKey + "|automount_off\n" + marker);
    EXPECT_EQ(daemon->read_line(), "STATUS=0");
    EXPECT_EQ(read_file(rule_path()), rule);
  }
  // The first automount_on removes the rule and the second meets no file, which must stay silent
  // too.
  daemon->write(kKey + "|automount_on\n" + kKey + "|automount_on\n" + kKey + "|exit\n");
  daemon->close_input();
  EXPECT_EQ(daemon->read_to_end(), "") << "a missing rule file is no error";
  // Looked at after the output has ended, when no command is still pending.
  EXPECT_FALSE(read_file(rule_path()).has_value());
  // Nothing but the rule went into the rules directory (written atomically, no leftovers).
  size_t files = 0;
  walk_files(rules_.path(), [&files](const std::string&) { ++files; });
  EXPECT_EQ(files, 0u);
}

TEST_F(DaemonProtocol, PassphrasesReachCryptsetupOnlyOnStandardInput) {
  // cryptsetup waits at a gate, so the test can look everywhere while it runs.
  ScratchDir gate("quorvin-gate");
  CommandDoubles doubles;
  CommandDoubles::Reply reply;
  // The double reports itself with the file "running", then waits for "go" at most 200 times 0.05
  // seconds, so a failed test cannot hang it. It removes both files before it exits: once the
  // daemon has answered, the gate is ready for the next round, and a leftover "running" cannot be
  // taken for the next start.
  reply.body = "touch " + shell_quote(gate / "running") + "\nfor i in $(seq 200); do [ -e " +
               shell_quote(gate / "go") + " ] && break; sleep 0.05; done\nrm -f " + shell_quote(gate / "go") +
               " " + shell_quote(gate / "running") + "\nexit 0";
  doubles.add("cryptsetup", reply);
  doubles.activate();

  // All of them contain Zq7, which the last search uses to find even a fragment. The one with
  // pipes shows that the passphrase is the whole rest of the line after the device. None holds a
  // line feed, since that would end the command.
  const std::vector<std::string> passphrases = {
      "Zq7 it's",
      "Zq7 back\\slash\\",
      "Zq7 $HOME ${PATH} $(touch pwned) `touch pwned`",
      "Zq7|pipe|inside||",
      "  Zq7 spaced  out  ",
      "Zq7 \xc3\xa9t\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x91",
      "Zq7 trailing CR\r",
      "Zq7 \"double\" ;&<>*?[x]~# %s%n \\n",
      "Zq7\t-tab",
      "-Zq7 --option",
  };
  auto daemon = start();
  daemon->write(kKey + "\n");
  std::string seen_out;
  for (const std::string& passphrase : passphrases) {
    SCOPED_TRACE(passphrase);
    daemon->write(kKey + "|luks_unlock|/dev/sdb2|" + passphrase + "\n");
    bool running = false;
    // Waits up to 200 times 25 milliseconds, 5 seconds, which is less than the 10 seconds the
    // double stays at its gate.
    for (int i = 0; i < 200 && !running; ++i) {
      running = read_file(gate / "running").has_value();
      if (!running)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(running) << "cryptsetup was not started";

    // The daemon and what it runs, and nothing another test runs.
    EXPECT_EQ(tree_processes_showing(daemon->pid(), passphrase), std::vector<std::string>{});
    // The counterpart to the empty result above: the mapping name is on cryptsetup's command line,
    // so finding it shows that the scan reached that process.
    EXPECT_FALSE(tree_processes_showing(daemon->pid(), "sdb2_crypt").empty())
        << "the running cryptsetup was looked at";
    size_t scripts = 0;
    walk_files(tmp_.path(), [&](const std::string& path) {
      // A file may vanish between the listing and the reading, and then counts as empty.
      const std::string text = read_file(path).value_or("");
      EXPECT_EQ(text.find(passphrase), std::string::npos) << path;
      if (text.find("cryptsetup luksOpen") != std::string::npos)
        ++scripts;
    });
    EXPECT_EQ(scripts, 1u) << "the running script was looked into";

    // Opens the gate only after processes and files have been searched, as both are gone or
    // changed once cryptsetup ends.
    write_file(gate / "go", "");
    // Waiting for the answer also keeps the rounds apart, because the double has cleared the gate
    // by then.
    const std::optional<std::string> line = daemon->read_line();
    EXPECT_EQ(line, "STATUS=0");
    seen_out += line.value_or("") + "\n";
  }
  daemon->write(kKey + "|exit\n");
  seen_out += daemon->read_to_end();
  // The error text is fetched after the exit, so that it is complete.
  EXPECT_TRUE(daemon->wait_exit().has_value());
  const std::string seen_err = daemon->std_err();

  const std::vector<RecordedCall> calls = doubles.calls("cryptsetup");
  ASSERT_EQ(calls.size(), passphrases.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(passphrases[i]);
    EXPECT_EQ(calls[i].input, passphrases[i]) << "byte for byte, nothing added";
    EXPECT_EQ(calls[i].argv, luks_open_args("/dev/sdb2", "sdb2_crypt"));
    EXPECT_EQ(seen_out.find(passphrases[i]), std::string::npos);
    EXPECT_EQ(seen_err.find(passphrases[i]), std::string::npos);
  }
  // A second look once the daemon has ended, at what it left behind. A file named pwned would mean
  // that a shell had expanded one of the passphrases.
  walk_files(tmp_.path(), [](const std::string& path) {
    EXPECT_NE(ombrix::file_system::file_basename(path), "pwned") << path;
    EXPECT_EQ(read_file(path).value_or("").find("Zq7"), std::string::npos) << path;
  });
}

// The real cryptsetup on a real LUKS container: without device-mapper every
// open and close fails for real, and the daemon must hand on that failure
// exactly as cryptsetup reports it when run by hand.
class DaemonWithRealCryptsetup : public DaemonProtocol {
protected:
  void SetUp() override {
    DaemonProtocol::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the
    // container would be built for a test that does not run.
    if (IsSkipped())
      return;
    QUORVIN_REQUIRE_LOOP_DEVICES();
    QUORVIN_REQUIRE_COMMAND("cryptsetup");
    std::string why;
    loop_ = LoopDevice::create({16, "", ""}, &why);
    ASSERT_TRUE(loop_) << why;
    // The passphrase goes in as a key file on standard input, the same way the daemon hands it
    // over, so its trailing carriage return is part of the key. The forced iteration count keeps
    // formatting and the later unlocking attempts quick, and batch mode suppresses the
    // confirmation question.
    ASSERT_EQ(run({"cryptsetup", "luksFormat", "--type", "luks1", "--pbkdf-force-iterations", "1000",
                   "--batch-mode", "--key-file=-", loop_->path()},
                  nullptr, nullptr, kPassphrase),
              0);
  }

  // The answer block cryptsetup's own run gives, as the daemon must print it.
  static std::string expected_block(const std::vector<std::string>& argv,
                                    const std::optional<std::string>& input) {
    // Runs the command directly, without the daemon, and builds the answer from the result.
    std::string out, err;
    const int code = run(argv, &out, &err, input);
    EXPECT_NE(code, 0) << "device-mapper is missing, so this must fail";
    // run() gives the plain exit code, while the daemon prints the wait status: code 2 has to
    // appear as 512.
    std::string block = "STATUS=" + std::to_string(code << 8) + "\n";
    if (!out.empty())
      block += "STD_OUT:\n" + out + "\n";
    if (!err.empty())
      block += "STD_ERR:\n" + err + "\n";
    return block;
  }

  // Mixes a quote, a variable, a pipe, a backslash, non-ASCII bytes and a final carriage return,
  // each of which a careless shell line or field split would alter.
  static inline const std::string kPassphrase = "it's $HOME |\\ \xc3\xa9\r";
  std::unique_ptr<LoopDevice> loop_;
};

TEST_F(DaemonWithRealCryptsetup, HandsOnCryptsetupsRealFailures) {
  const std::string device = loop_->path();
  const std::string mapping = loop_->name() + "_crypt";
  const std::vector<std::string> open = {"cryptsetup", "luksOpen", "-v", "--key-file", "-", device, mapping};
  // The expected blocks can be gathered beforehand on the same device, because each attempt fails
  // and leaves no mapping that would change the daemon's own attempts.
  const std::string right = expected_block(open, kPassphrase);
  const std::string wrong = expected_block(open, kPassphrase + "x");
  const std::string close =
      expected_block({"cryptsetup", "luksClose", "-v", "/dev/mapper/" + mapping}, std::nullopt);
  const std::string bare_close = expected_block({"cryptsetup", "luksClose", "-v", mapping}, std::nullopt);

  const Transcript transcript = session(
      framed({"luks_unlock|" + device + "|" + kPassphrase, "luks_unlock|" + device + "|" + kPassphrase + "x",
              "luks_lock|/dev/mapper/" + mapping, "luks_lock|" + mapping, "exit"}));
  // For the bare mapping name the daemon's own text stands directly before STATUS, with no line
  // feed between them.
  EXPECT_EQ(transcript.out, right + wrong + close + "E:unknown device" + bare_close);
  // Makes sure the comparison covered real error text and not just two bare status lines that
  // happen to agree.
  EXPECT_NE(right.find("STD_ERR:\n"), std::string::npos) << right;
  EXPECT_TRUE(exited_with(transcript.status, 0));
}

} // namespace
} // namespace quorvin::test
