// The daemon client against the real daemon binary over real pipes (admin
// mode off, so the daemon runs directly; it needs root), with a recording
// cryptsetup double on PATH; and against small stand-ins where a daemon must
// misbehave (end before its prompt, answer STATUS=-1, answer in two pieces,
// stream without end).
#include "Utility/DaemonClient.h"
#include "Utility/FileSystem.h"
#include "Utility/ProcessControl.h"
#include "Utility/ProcessHelper.h"
#include "support/CapturedStdout.h"
#include "support/CommandDoubles.h"
#include "support/OwnMountNamespace.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

namespace quorvin::test {
namespace {

using namespace std::chrono_literals;
using ombrix::Daemon;
using ombrix::file_system::shell_quote;
using Clock = std::chrono::steady_clock;

const std::string kDaemon = QUORVIN_BINARY_DIR "/daemon/quorvin-daemon";
const std::string kLockFile = "/var/run/lock/quorvin-daemon/lock";
// The lock directory is this executable's own: no other suite's daemon meets it.
const auto* const kOwnRunLock = testing::AddGlobalTestEnvironment(new OwnMountNamespace({"/run/lock"}));
// The line that ends a text of the client's that was cut.
const std::string kCutNote =
    "[Cut here: more than " + std::to_string(Daemon::kMaxAnswerText) + " bytes were written.]\n";

class DaemonClientTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_COMMAND("udisksctl");
    ombrix::file_system::file_delete(kLockFile);
    doubles_.add("cryptsetup");
    doubles_.activate();
  }
  void TearDown() override { ombrix::file_system::file_delete(kLockFile); }

  // An executable bash script in the scratch directory.
  std::string program(const std::string& name, const std::string& body) {
    const std::string path = scratch_ / name;
    write_file(path, "#!/bin/bash\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  // The real daemon behind a wrapper that first writes `before` and copies
  // everything the client sends to `record`.
  std::string recorded_daemon(const std::string& record, const std::string& before = "") {
    // The exec puts the daemon in the shell's place, so the process the client started becomes the
    // daemon itself and its exit code is the daemon's own. tee appends, so a second run with the
    // same record path would add to the first run's lines.
    return program("recorded-daemon", before + "exec " + shell_quote(kDaemon) + " < <(tee -a " +
                                          shell_quote(record) + " 2>/dev/null)\n");
  }

  // Returns without waiting for the prompt, which the tests of daemons that end early need: there
  // the prompt does not come.
  static std::shared_ptr<Daemon> start(const std::string& daemon_program) {
    auto client = Daemon::create(daemon_program, false);
    client->start_daemon();
    return client;
  }

  std::shared_ptr<Daemon> start_ready(const std::string& daemon_program = kDaemon) {
    auto client = start(daemon_program);
    // An EXPECT, since a fatal assertion cannot stand in a function that returns a value. A test
    // therefore goes on with a client that may not be ready.
    EXPECT_TRUE(client->wait_until_ready()) << client->get_error_msg();
    return client;
  }

  static bool ends_within(const std::shared_ptr<Daemon>& client, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!client->has_ended() && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // Asked once more after the loop, so an end that falls into the last sleep before the deadline
    // still counts.
    return client->has_ended();
  }

  ScopedTempDir temp_;
  ScratchDir scratch_{"quorvin-client"};
  // Declared after scratch_, whose path it takes. Members are destroyed in reverse order, so this
  // goes before the directory it points to.
  ScopedEnv daemon_tmp_{"TMPDIR", scratch_.path()};
  CommandDoubles doubles_;
};

TEST_F(DaemonClientTest, FreshKeyPerRunFramesEveryCommand) {
  std::vector<std::string> keys;
  for (int run = 0; run < 2; ++run) {
    // One record per run: in a shared file tee would append, and the second run would find six
    // lines where three are expected.
    const std::string record = scratch_ / ("record" + std::to_string(run));
    CapturedStdout console;
    auto client = start_ready(recorded_daemon(record));
    EXPECT_EQ(client->send_command("luks_lock|/dev/sdz1"), 0);
    // The daemon gives exit no answer, so -1 here means that no status was received.
    EXPECT_EQ(client->send_command("exit"), -1);
    ASSERT_TRUE(ends_within(client, 5s));
    const std::vector<std::string> sent = lines_of(read_file(record).value_or(""));
    // Three lines for two commands: the bare key answers the prompt, then each command carries the
    // key and a bar in front.
    ASSERT_EQ(sent.size(), 3u);
    const std::string& key = sent[0];
    EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9]{32}"))) << key;
    EXPECT_EQ(sent[1], key + "|luks_lock|/dev/sdz1");
    EXPECT_EQ(sent[2], key + "|exit");
    EXPECT_EQ(console.text().find(key), std::string::npos) << "the key is never logged";
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(DaemonClientTest, AnswersWithAndWithoutBlocks) {
  struct Case {
    std::string name;
    CommandDoubles::Reply reply;
    int status;
    std::string std_out, std_err;
  };
  // Expected statuses are wait statuses, with the exit code in the high byte: exit code 2 gives 2
  // * 256 = 512 and exit code 1 gives 256.
  const std::vector<Case> cases = {
      {"status alone", {}, 0, "", ""},
      {"both blocks",
       {.std_out = "Key slot 0 unlocked.\nCommand successful.\n", .std_err = "one warning\n"},
       0,
       "Key slot 0 unlocked.\nCommand successful.\n",
       "one warning\n"},
      {"failure",
       {.std_err = "No key available with this passphrase.\n", .exit_code = 2},
       512,
       "",
       "No key available with this passphrase.\n"},
      {"hostile output",
       {.std_out = "$(x) 'q' \xc3\xa9\n", .std_err = "<b>\\n</b>\n", .exit_code = 1},
       256,
       "$(x) 'q' \xc3\xa9\n",
       "<b>\\n</b>\n"},
  };
  // One client serves all cases, so text left over from an earlier answer would show: the failure
  // case expects an empty std_out right after a case that filled it.
  auto client = start_ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doubles_.add("cryptsetup", c.reply);
    EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|secret"), c.status);
    EXPECT_EQ(client->get_status_code(), c.status);
    EXPECT_EQ(client->get_std_out(), c.std_out);
    EXPECT_EQ(client->get_std_err(), c.std_err);
  }
  client->send_command("exit");
  EXPECT_TRUE(ends_within(client, 5s));
}

TEST_F(DaemonClientTest, PassphrasesReachCryptsetupByteForByte) {
  auto client = start_ready();
  size_t call = 0;
  for (const std::string& text : hostile_texts()) {
    if (text.find_first_of("\r\n") != std::string::npos)
      continue; // the line framing cannot carry these; the tray refuses them
    SCOPED_TRACE(text);
    EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|" + text), 0);
    const std::vector<RecordedCall> calls = doubles_.calls("cryptsetup");
    // The recorded calls pile up over the loop, so the count must grow by exactly one for each
    // passphrase sent; skipped texts do not raise it.
    ASSERT_EQ(calls.size(), ++call);
    EXPECT_EQ(calls.back().argv,
              (std::vector<std::string>{"luksOpen", "-v", "--key-file", "-", "/dev/sdz2", "sdz2_crypt"}));
    EXPECT_EQ(calls.back().input, text);
  }
  client->send_command("exit");
}

TEST_F(DaemonClientTest, UnknownDeviceLinesBeforeTheStatusAreNotPartOfTheAnswer) {
  auto client = start_ready();
  // Lock writes "E:unknown device" with no line end, so the STATUS text
  // follows on the same line.
  EXPECT_EQ(client->send_command("luks_lock|sdz3"), 0);
  EXPECT_EQ(client->get_std_out(), "");
  EXPECT_EQ(client->get_std_err(), "");
  doubles_.add("cryptsetup", {.exit_code = 2});
  // Unlock reports a bare name on a line of its own, unlike lock, so here the client has a whole
  // line to drop before STATUS. Exit code 2 arrives as 512.
  EXPECT_EQ(client->send_command("luks_unlock|sdz3|pw"), 512);
  EXPECT_EQ(client->get_std_out(), "");
  EXPECT_EQ(client->get_std_err(), "");
  client->send_command("exit");
}

TEST_F(DaemonClientTest, LinesBeforeThePromptAreDropped) {
  auto client = start_ready(recorded_daemon(
      scratch_ / "record", "echo 'I: starting'\necho 'E: something failed'\necho 'plain text'\n"));
  EXPECT_EQ(client->send_command("luks_lock|/dev/sdz1"), 0);
  EXPECT_EQ(client->get_std_out(), "");
  EXPECT_EQ(client->get_std_err(), "");
  client->send_command("exit");
}

// A wait for an answer runs the pending events, whatever the machine's
// load: an event queued before a command that is answered at once stays
// pending.
TEST_F(DaemonClientTest, ExitReturnsAtOnceAndTheDaemonEnds) {
  auto client = start_ready();
  const auto sent_without_waiting = [&client](const std::string& command) {
    bool ran = false;
    const guint pending = g_idle_add(
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &ran);
    EXPECT_EQ(client->send_command(command), -1);
    if (!ran)
      g_source_remove(pending);
    return !ran;
  };
  EXPECT_TRUE(sent_without_waiting("exit")) << "no answer is waited for";
  ASSERT_TRUE(ends_within(client, 5s));
  EXPECT_EQ(client->get_exit_code(), 0);
  EXPECT_FALSE(ombrix::file_system::file_exists(kLockFile)) << "the daemon ran its exit routine";
  // An ended client answers at once, and says why.
  EXPECT_TRUE(sent_without_waiting("luks_lock|/dev/sdz1"));
  EXPECT_NE(client->get_std_err(), "");
}

TEST_F(DaemonClientTest, ADaemonThatEndsBeforeItsPromptEndsEveryWait) {
  struct Case {
    std::string name;
    std::string body;
    // Text that get_std_err must contain. It may come from the script's error output, its standard
    // output, the signal that killed it or, when it wrote nothing, its exit code.
    std::string told;
  };
  const std::vector<Case> cases = {
      {"dismissed", "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
       "Request dismissed"},
      {"not authorised", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
       "Not authorized"},
      {"start-up refusal", "echo 'E: Not running as admin!'\nexit 0\n", "E: Not running as admin!"},
      {"crash", "kill -9 $$\n", "Killed"},
      {"silent end", "exit 5\n", "The daemon ended (exit code 5)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers to an element of the vector, so the pointer difference is its index, 0 to 4, and
    // each case gets a script file of its own.
    auto client = start(program("refusing-" + std::to_string(&c - cases.data()), c.body));
    const auto start_time = Clock::now();
    EXPECT_FALSE(client->wait_until_ready());
    EXPECT_LT(Clock::now() - start_time, 5s);
    EXPECT_TRUE(client->has_ended());
    EXPECT_NE(client->get_std_err().find(c.told), std::string::npos) << client->get_std_err();
    // The second attempt must fail too and still carry the reason, so a caller that missed the
    // first failure learns it here.
    EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|pw"), -1);
    EXPECT_NE(client->get_std_err().find(c.told), std::string::npos) << client->get_std_err();
  }
}

TEST_F(DaemonClientTest, ALauncherThatCannotStartSaysSo) {
  // A regular file where the task's directory should be: nothing can be
  // written below it, and no child can be started in it.
  const std::string blocker = scratch_ / "it's $(touch X) \xc3\xa9";
  write_file(blocker, "");
  struct Case {
    std::string name;
    std::string script_file; // where the launcher is written
    std::string told;        // the start error
  };
  const std::vector<Case> cases = {
      {"launcher not written", blocker + "/task/script.sh",
       "Not a directory: " + blocker + "/task/script.sh"},
      {"launcher not spawned", scratch_ / "launcher.sh",
       "Failed to execute child process \u201c" + (scratch_ / "launcher.sh") + "\u201d (Not a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Daemon::create(kDaemon, false);
    client->working_dir = blocker + "/task";
    client->script_file = c.script_file;
    client->start_daemon();
    EXPECT_TRUE(client->has_ended());
    EXPECT_FALSE(client->wait_until_ready());
    const std::string told = "The daemon could not be started: " + c.told + "\n";
    EXPECT_EQ(client->get_std_err(), told);
    EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|pw"), -1);
    EXPECT_EQ(client->get_std_err(), told);
  }
}

TEST_F(DaemonClientTest, ACommandMustFitTheDaemonsLine) {
  const std::string prefix = "luks_unlock|/dev/sdz2|";
  const std::string longest = hostile_line_of_length(Daemon::kMaxCommandLength - prefix.size());
  ASSERT_EQ(Daemon::kSessionKeyLength + 1 + prefix.size() + longest.size(),
            ombrix::daemon_protocol::kMaxLineLength);
  auto client = start_ready();

  // The longest line reaches cryptsetup whole.
  EXPECT_EQ(client->send_command(prefix + longest), 0);
  std::vector<RecordedCall> calls = doubles_.calls("cryptsetup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, longest);

  // One byte more is never sent: the daemon serves on.
  std::string logged;
  {
    CapturedStdout console;
    EXPECT_EQ(client->send_command(prefix + longest + "x"), -1);
    logged = console.text();
  }
  EXPECT_NE(logged.find("E: Daemon.send_command(): the command is too long for one line"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("xxx"), std::string::npos) << "the passphrase is never logged";
  EXPECT_EQ(doubles_.calls("cryptsetup").size(), 1u);
  EXPECT_FALSE(ends_within(client, 300ms));
  EXPECT_EQ(client->send_command(prefix + "pw"), 0);
  calls = doubles_.calls("cryptsetup");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].input, "pw");
  client->send_command("exit");
  EXPECT_TRUE(ends_within(client, 5s));
}

TEST_F(DaemonClientTest, ASecondCommandFromInsideTheWaitIsRefused) {
  const std::string passphrase = hostile_line_of_length(200);
  doubles_.add("cryptsetup",
               {.body = "sleep 0.6\nprintf 'Key slot 0 unlocked.\\n'\nprintf 'one warning\\n' >&2\nexit 2"});
  auto client = start_ready();
  struct Inner {
    Daemon* client;
    int result = 0;
    bool ran = false;
  } inner{client.get()};
  g_idle_add(
      [](gpointer data) {
        auto* in = static_cast<Inner*>(data);
        in->result = in->client->send_command("luks_lock|/dev/sdz9");
        in->ran = true;
        return G_SOURCE_REMOVE;
      },
      &inner);
  std::string logged;
  int outer = 0;
  {
    CapturedStdout console;
    outer = client->send_command("luks_unlock|/dev/sdz2|" + passphrase);
    logged = console.text();
  }
  ASSERT_TRUE(inner.ran) << "the idle callback ran inside the wait";
  EXPECT_EQ(inner.result, -1);
  EXPECT_NE(logged.find("E: Daemon.send_command(): another command is waiting for its answer"),
            std::string::npos)
      << logged;
  EXPECT_EQ(outer, 512);
  EXPECT_EQ(client->get_std_out(), "Key slot 0 unlocked.\n");
  EXPECT_EQ(client->get_std_err(), "one warning\n");
  const std::vector<RecordedCall> calls = doubles_.calls("cryptsetup");
  ASSERT_EQ(calls.size(), 1u) << "the second command never went out";
  EXPECT_EQ(calls[0].input, passphrase);
  client->send_command("exit");
  EXPECT_TRUE(ends_within(client, 5s));
}

TEST_F(DaemonClientTest, ADaemonKilledWhileACommandRunsEndsTheWait) {
  // The times depend on each other: the kill comes after 0.5 s and the command must return within
  // 2.5 s, before the 3 s sleep is over. A client that waited for cryptsetup would break the
  // limit.
  doubles_.add("cryptsetup", {.body = "sleep 3"});
  auto client = start_ready();
  std::thread killer([&] {
    std::this_thread::sleep_for(500ms);
    for (int pid : ombrix::process_helper::get_child_pids(client->get_child_pid()))
      ::kill(pid, SIGKILL);
  });
  const auto start_time = Clock::now();
  EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|pw"), -1);
  EXPECT_LT(Clock::now() - start_time, 2500ms);
  // The thread uses client by reference and must be joined before either goes out of scope;
  // destroying a joinable thread ends the program. Keep the checks above non-fatal, since an early
  // return would skip this.
  killer.join();
  EXPECT_TRUE(client->has_ended());
  EXPECT_NE(client->get_std_err(), "");
}

// A stand-in daemon: prompt, key, then `script` for the command line.
std::string stand_in(const std::string& script) {
  // Both reads block, so the script part starts once the command line has arrived and its answer
  // cannot come before the question.
  return "echo WAITING_FOR_KEY:\nread -r key\nread -r command\n" + script;
}

TEST_F(DaemonClientTest, StatusMinusOneIsAnAnswer) {
  // The last read keeps the script alive until the exit line comes. Without it the script could
  // end right after its answer, and has_ended below could be true.
  auto client = start_ready(program("minus-one", stand_in("echo STATUS=-1\nread -r command\n")));
  const auto start_time = Clock::now();
  EXPECT_EQ(client->send_command("luks_lock|/dev/sdz1"), -1);
  EXPECT_LT(Clock::now() - start_time, 2s);
  EXPECT_FALSE(client->has_ended()) << "the wait ended on the answer, not on the end";
  client->send_command("exit");
  EXPECT_TRUE(ends_within(client, 5s));
}

TEST_F(DaemonClientTest, TheBlocksOfAnAnswerAreCollectedWhole) {
  // The error block comes a little after the STATUS line.
  auto client = start_ready(program(
      "slow-blocks",
      stand_in("echo STATUS=512\nsleep 0.05\nprintf 'STD_ERR:\\nfirst\\nsecond\\n\\n'\nread -r command\n")));
  EXPECT_EQ(client->send_command("luks_unlock|/dev/sdz2|pw"), 512);
  // The daemon adds one line feed after the text of a block and the client takes it off again:
  // "first\nsecond\n\n" on the pipe becomes "first\nsecond\n".
  EXPECT_EQ(client->get_std_err(), "first\nsecond\n");
  client->send_command("exit");
}

TEST_F(DaemonClientTest, AnAnswerThatNeverFallsSilentIsCutInTimeAndSize) {
  const std::string line = hostile_line_of_length(120);
  struct Case {
    std::string name;
    std::string stream; // what the stand-in writes after its STATUS line, without end
    bool cut;
    bool in_error_block;
  };
  const std::vector<Case> cases = {
      {"a trickle", "echo STD_OUT:\nwhile :; do printf '%s\\n' " + shell_quote(line) + "; sleep 0.05; done\n",
       false, false},
      {"a flood", "echo STD_OUT:\nyes " + shell_quote(line) + "\n", true, false},
      {"a flood of errors", "echo STD_ERR:\nyes " + shell_quote(line) + "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = start_ready(
        program("streaming-" + std::to_string(&c - cases.data()), stand_in("echo STATUS=0\n" + c.stream)));
    // Ends the stand-in should the wait not end by itself.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      const auto deadline = Clock::now() + 6s;
      while (!returned && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      if (!returned)
        client->stop(ombrix::AppStatus::CANCELLED);
    });
    const auto start_time = Clock::now();
    const int status = client->send_command("luks_unlock|/dev/sdz2|" + line);
    const auto waited = Clock::now() - start_time;
    returned = true;
    watchdog.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(client->has_ended()) << "the wait ended by itself";
    EXPECT_LT(waited, Daemon::kAnswerTimeLimit + 1s);
    const std::string text = c.in_error_block ? client->get_std_err() : client->get_std_out();
    const std::string other = c.in_error_block ? client->get_std_out() : client->get_std_err();
    EXPECT_EQ(other, "");
    ASSERT_GT(text.size(), line.size());
    EXPECT_EQ(text.substr(0, line.size() + 1), line + "\n");
    EXPECT_LE(text.size(), Daemon::kMaxAnswerText + kCutNote.size());
    const bool ends_with_note = text.ends_with(kCutNote);
    EXPECT_EQ(ends_with_note, c.cut);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c.in_error_block ? client->get_std_err() : client->get_std_out(), text)
        << "what comes after the answer is not collected";
    client->stop(ombrix::AppStatus::CANCELLED);
    EXPECT_TRUE(ends_within(client, 5s));
  }
}

TEST_F(DaemonClientTest, PendingEventsRunWhileACommandWaits) {
  doubles_.add("cryptsetup", {.body = "sleep 0.7"});
  auto client = start_ready();
  bool fired = false;
  // Due after 100 ms while the command takes at least 700 ms, so it can fire before the answer
  // only if send_command runs the main loop while it waits.
  g_timeout_add(
      100,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        // Fires once and is then removed, so no source keeps the pointer to the local flag once
        // the test has returned.
        return G_SOURCE_REMOVE;
      },
      &fired);
  EXPECT_EQ(client->send_command("luks_lock|/dev/sdz1"), 0);
  EXPECT_TRUE(fired);
  EXPECT_FALSE(client->is_waiting());
  client->send_command("exit");
}

TEST_F(DaemonClientTest, AnAnswerEndsAQuietTimeAfterItsLastLine) {
  // The stand-in writes its whole answer when the test cues it on its
  // input: the moment of the cue is then no later than the moment its STATUS
  // and last line were written.
  auto client = start_ready(
      program("answer-on-cue",
              stand_in("read -r cue\nprintf 'STATUS=0\\nSTD_OUT:\\nfirst\\nlast\\n\\n'\nread -r command\n")));
  Clock::time_point cued;
  std::thread cuer([&] {
    const auto deadline = Clock::now() + 10s;
    while (!client->is_waiting() && !client->has_ended() && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    cued = Clock::now();
    client->write_stdin("go");
  });
  const int status = client->send_command("luks_lock|/dev/sdz1");
  const auto ended = Clock::now();
  cuer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(client->get_std_out(), "first\nlast\n");
  const auto waited = ended - cued;
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  // However loaded the machine, the quiet time after the last line passes
  // before the answer ends; a wait that ignored it would last until the cap
  // after the STATUS line, which came after the cue.
  EXPECT_TRUE(waited >= Daemon::kAnswerQuietTime) << waited_ms << " ms";
  EXPECT_TRUE(waited < Daemon::kAnswerTimeLimit)
      << waited_ms << " ms: the answer ended at the cap, not on its quiet";
  client->send_command("exit");
  EXPECT_TRUE(ends_within(client, 5s));
}

// What a daemon that ends before its prompt leaves behind: its first
// words, then a flood, on one of its streams.
struct LastWords {
  std::string name;
  std::string first;  // the first line, without its line feed
  std::string flood;  // bash that writes the rest
  std::string stream; // " >&2" for standard error, "" for standard output
  int exit_code;
};

// The stand-in daemon that says `words` and ends.
std::string last_words_body(const LastWords& words) {
  return "printf '%s\\n' " + shell_quote(words.first) + words.stream + "\n" + words.flood + words.stream +
         "\nexit " + std::to_string(words.exit_code) + "\n";
}

// What the client tells of a daemon that ends before its prompt: after the
// wait for the prompt, and again after a command. The daemon's error lines,
// which the client copies to the console, are kept off the test's output.
struct LastWordsTold {
  bool ready = true;
  std::string after_wait;
  int command_status = 0;
  std::string after_command;
};

LastWordsTold last_words_told(const std::string& daemon_program) {
  CapturedStdout console;
  auto client = Daemon::create(daemon_program, false);
  client->start_daemon();
  LastWordsTold told;
  told.ready = client->wait_until_ready();
  told.after_wait = client->get_std_err();
  told.command_status = client->send_command("luks_unlock|/dev/sdz2|pw");
  told.after_command = client->get_std_err();
  return told;
}

// The end of a long text, for a failure message.
std::string tail_of(const std::string& text) {
  return text.substr(text.size() - std::min<size_t>(text.size(), 200));
}

TEST_F(DaemonClientTest, LastWordsLongerThanTheBoundKeepTheirFirstLines) {
  const std::string line = hostile_line_of_length(120);
  const std::string two_megabytes = " | head -c 2000000";
  const std::vector<LastWords> cases = {
      {"pkexec's refusal and a flood of errors", "Error executing command as another user: Not authorized",
       "yes " + shell_quote(line) + two_megabytes, " >&2", 127},
      {"a flood of stray error lines", "E: Not running as admin!",
       "yes " + shell_quote("E: " + line) + two_megabytes, "", 0},
  };
  for (const LastWords& c : cases) {
    SCOPED_TRACE(c.name);
    const LastWordsTold told =
        last_words_told(program("last-words-" + std::to_string(&c - cases.data()), last_words_body(c)));
    EXPECT_FALSE(told.ready);
    EXPECT_EQ(told.command_status, -1);
    EXPECT_EQ(told.after_command, told.after_wait);
    const std::string& text = told.after_wait;
    EXPECT_TRUE(text.starts_with(c.first + "\n" + (c.stream.empty() ? "E: " : "") + line + "\n"))
        << text.substr(0, 300);
    EXPECT_TRUE(text.ends_with(kCutNote)) << tail_of(text);
    EXPECT_LE(text.size(), Daemon::kMaxAnswerText + kCutNote.size());
    EXPECT_GT(text.size(), Daemon::kMaxAnswerText - 2 * line.size()) << "lines are kept up to the bound";
  }
}

TEST_F(DaemonClientTest, LastWordsOfExactlyTheBoundAreKeptWhole) {
  const std::string exact = hostile_lines_of_total(Daemon::kMaxAnswerText);
  const std::string exact_file = scratch_ / "exact";
  write_file(exact_file, exact);
  struct Case {
    std::string name;
    std::string written; // on standard error, after the exact text
    std::string told;
  };
  const std::vector<Case> cases = {
      {"exactly the bound", "", exact},
      {"one line over", "echo 'one line over' >&2\n", exact + kCutNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LastWordsTold told =
        last_words_told(program("exact-" + std::to_string(&c - cases.data()),
                                "cat " + shell_quote(exact_file) + " >&2\n" + c.written + "exit 127\n"));
    EXPECT_FALSE(told.ready);
    EXPECT_TRUE(told.after_wait == c.told)
        << told.after_wait.size() << " bytes told, ending " << tail_of(told.after_wait);
    EXPECT_TRUE(told.after_command == c.told) << told.after_command.size() << " bytes told after a command";
  }
}

} // namespace
} // namespace quorvin::test
