// The daemon's start-up on the real binary: the admin and dependency checks
// that end it before the prompt, the single-instance lock that a second
// daemon takes over, and the polkit action the installation carries.
#include "Utility/FileSystem.h"
#include "support/BarePath.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/OwnMountNamespace.h"
#include "support/TestBed.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvin::test {
namespace {

const std::string kDaemon = QUORVIN_BINARY_DIR "/daemon/quorvin-daemon";
const std::string kLockFile = "/var/run/lock/quorvin-daemon/lock";
// The lock directory is this executable's own: no other suite's daemon meets it.
const auto* const kOwnRunLock = testing::AddGlobalTestEnvironment(new OwnMountNamespace({"/run/lock"}));
const std::string kPrompt = "WAITING_FOR_KEY:";

using Env = std::map<std::string, std::optional<std::string>>;

class DaemonStartup : public ::testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    ombrix::file_system::file_delete(kLockFile);
  }
  void TearDown() override { ombrix::file_system::file_delete(kLockFile); }

  // A daemon with its temporary directory in tmp_; the lines it wrote
  // before its prompt are in `before` when it reached the prompt.
  std::unique_ptr<InteractiveChild> start(std::vector<std::string>* before = nullptr,
                                          const std::vector<std::string>& prefix = {}, Env env = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(kDaemon);
    env.emplace("TMPDIR", tmp_.path());
    auto daemon = std::make_unique<InteractiveChild>(argv, env);
    EXPECT_TRUE(daemon->started()) << daemon->start_error();
    if (before == nullptr)
      return daemon;
    for (;;) {
      const std::optional<std::string> line = daemon->read_line();
      if (!line || *line == kPrompt) {
        EXPECT_TRUE(line.has_value()) << "no prompt";
        return daemon;
      }
      before->push_back(*line);
    }
  }

  // The daemon wrote `message` instead of its prompt, ended normally and
  // left the lock alone.
  static void expect_refusal(InteractiveChild& daemon, const std::string& message) {
    daemon.close_input();
    EXPECT_EQ(daemon.read_to_end(), message) << "no prompt";
    EXPECT_TRUE(exited_with(daemon.wait_exit(), 0));
    EXPECT_EQ(daemon.std_err(), "");
    EXPECT_FALSE(read_file(kLockFile).has_value()) << "the lock is not taken";
  }

  ScratchDir tmp_{"quorvin-daemon-tmp"};
};

TEST_F(DaemonStartup, RefusesToRunWithoutRoot) {
  QUORVIN_REQUIRE_COMMAND("setpriv");
  const struct stat binary = [] {
    struct stat info {};
    ::stat(kDaemon.c_str(), &info);
    return info;
  }();
  if ((binary.st_mode & S_IXOTH) == 0)
    GTEST_SKIP() << "the daemon binary cannot be run by nobody";
  // The temporary directory must belong to the user the daemon runs as.
  ASSERT_EQ(::chown(tmp_.path().c_str(), 65534, 65534), 0);

  auto daemon = start(nullptr, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                      Env{{"HOME", tmp_.path()}});
  expect_refusal(*daemon, "E: Not running as admin!\n");
}

TEST_F(DaemonStartup, RefusesToRunWithoutUdisksctl) {
  // A search path with what the daemon's start-up runs, but no udisksctl.
  BarePath bare({"bash", "sh", "which", "sleep", "rm", "chmod", "ps", "cat", "env"});
  auto daemon = start();
  expect_refusal(*daemon, "E: Missing dependencies!\nE:  * udisksctl\n");
}

TEST_F(DaemonStartup, ASecondDaemonEndsTheFirstAndTakesTheLock) {
  QUORVIN_REQUIRE_COMMAND("udisksctl");
  std::vector<std::string> first_lines, second_lines;
  auto first = start(&first_lines);
  EXPECT_EQ(first_lines, std::vector<std::string>{}) << "a plain start logs nothing before the prompt";
  EXPECT_EQ(read_file(kLockFile), std::to_string(first->pid()) + ";");

  auto second = start(&second_lines);
  const std::optional<int> ended = first->wait_exit(kEndWait);
  ASSERT_TRUE(ended.has_value()) << "the first daemon still runs";
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL) << *ended;
  EXPECT_EQ(first->read_to_end(), "");
  EXPECT_EQ(read_file(kLockFile), std::to_string(second->pid()) + ";");

  second->write("k\nk|exit\n");
  EXPECT_EQ(second->read_to_end(), "");
  EXPECT_TRUE(exited_with(second->wait_exit(), 0));
  EXPECT_FALSE(read_file(kLockFile).has_value());
}

TEST_F(DaemonStartup, ReplacesAStaleLockAndSparesOtherPrograms) {
  QUORVIN_REQUIRE_COMMAND("udisksctl");
  // A lock left by a daemon that died, naming an id no process has now.
  const pid_t dead = reaped_pid();
  ASSERT_TRUE(ombrix::file_system::dir_create("/var/run/lock/quorvin-daemon"));
  write_file(kLockFile, std::to_string(dead) + ";");
  std::vector<std::string> lines;
  auto daemon = start(&lines);
  EXPECT_EQ(read_file(kLockFile), std::to_string(daemon->pid()) + ";");
  daemon->write("k\nk|exit\n");
  EXPECT_TRUE(exited_with(daemon->wait_exit(), 0));

  // A lock naming a process of another program: the daemon runs all the
  // same and leaves that process alone.
  InteractiveChild other({"sleep", "30"});
  write_file(kLockFile, std::to_string(other.pid()) + ";");
  lines.clear();
  auto second = start(&lines);
  second->write("k\nk|exit\n");
  EXPECT_TRUE(exited_with(second->wait_exit(), 0));
  EXPECT_FALSE(other.wait_exit(std::chrono::milliseconds(0)).has_value()) << "the other program was ended";
}

TEST_F(DaemonStartup, NeverWritesThroughDirectoriesAnotherUserPlanted) {
  QUORVIN_REQUIRE_COMMAND("udisksctl");
  // What a local user can plant before root starts the daemon: its
  // temporary directory in a world-writable place and its lock directory,
  // with a link named like the lock file pointing at a file of root's.
  ScratchDir victim_dir("quorvin-victim");
  const std::string victim = victim_dir / "precious";
  write_file(victim, "untouched\n");
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 01777), 0);
  const std::string planted_tmp = tmp_ / "quorvin-daemon";
  const std::string planted_lock_dir = "/var/run/lock/quorvin-daemon";
  ASSERT_EQ(::mkdir(planted_tmp.c_str(), 0777), 0);
  run({"rm", "-rf", planted_lock_dir});
  ASSERT_EQ(::mkdir(planted_lock_dir.c_str(), 0777), 0);
  // Gone again whatever happens below, so later starts find a lock directory of root's.
  struct RemovedAfterwards {
    std::string path;
    ~RemovedAfterwards() { run({"rm", "-rf", path}); }
  } remove_planted{planted_lock_dir};
  ASSERT_EQ(::symlink(victim.c_str(), kLockFile.c_str()), 0);
  for (const std::string& dir : {planted_tmp, planted_lock_dir}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::lchown(dir.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::lchown(kLockFile.c_str(), 65534, 65534), 0);

  ScratchDir home("quorvin-home");
  std::vector<std::string> lines;
  auto daemon = start(&lines, {}, Env{{"HOME", home.path()}});
  daemon->write("k\nk|luks_lock\nk|exit\n");
  EXPECT_EQ(daemon->read_line(), "STATUS=256") << "the daemon serves all the same";
  EXPECT_TRUE(exited_with(daemon->wait_exit(), 0));

  EXPECT_EQ(read_file(victim), "untouched\n");
  std::string listing;
  run({"find", planted_tmp, "-mindepth", "1"}, &listing);
  EXPECT_EQ(listing, "") << "nothing was written into the planted temporary directory";
  struct stat link {};
  EXPECT_EQ(::lstat(kLockFile.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the planted link was neither followed nor replaced";
}

TEST(DaemonPolkitAction, InstalledForTheInstalledDaemon) {
  if (::access(QUORVIN_BINARY_DIR, W_OK) != 0)
    GTEST_SKIP() << "cmake --install writes its manifest into the build directory, which is not ours";
  ScratchDir prefix("quorvin-install");
  std::string out, err;
  ASSERT_EQ(run({"cmake", "--install", QUORVIN_BINARY_DIR, "--prefix", prefix.path()}, &out, &err), 0) << err;
  const std::optional<std::string> policy =
      read_file(prefix / "share/polkit-1/actions/org.example.quorvin.daemon.policy");
  ASSERT_TRUE(policy.has_value()) << out;

  // A well-formed document whose one action runs the installed daemon.
  struct Found {
    std::string element;
    std::map<std::string, std::string> texts;
    std::string exec_path;
    int actions = 0;
  } found;
  GMarkupParser parser{};
  parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                            gpointer data, GError**) {
    auto* f = static_cast<Found*>(data);
    f->element = name;
    if (f->element == "action")
      ++f->actions;
  };
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize size, gpointer data, GError**) {
    auto* f = static_cast<Found*>(data);
    f->texts[f->element] += std::string(text, size);
  };
  parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<Found*>(data)->element.clear();
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &found, nullptr);
  GError* error = nullptr;
  const bool parsed =
      g_markup_parse_context_parse(context, policy->data(), static_cast<gssize>(policy->size()), &error) &&
      g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  ASSERT_TRUE(parsed) << (error != nullptr ? error->message : "");

  EXPECT_EQ(found.actions, 1);
  EXPECT_EQ(found.texts["annotate"], QUORVIN_DAEMON_PATH);
  for (const char* setting : {"allow_any", "allow_inactive", "allow_active"})
    EXPECT_EQ(found.texts[setting], "auth_admin_keep") << setting;
  EXPECT_EQ(policy->find("org.freedesktop.policykit.exec.allow_gui"), std::string::npos);
  EXPECT_NE(policy->find("key=\"org.freedesktop.policykit.exec.path\""), std::string::npos);
}

} // namespace
} // namespace quorvin::test
