// The single-instance lock against real files, real links and real
// processes: sleep children as foreign processes, and real instances of the
// lock_holder program as "the same program".
#include "Utility/AppLock.h"
#include "Utility/ProcessControl.h"
#include "support/ExitWatcher.h"
#include "support/InteractiveChild.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>

namespace {

using namespace quorvin::test;
using namespace std::chrono_literals;
using ombrix::AppLock;

const std::string kLockHolder = std::string(QUORVIN_BINARY_DIR) + "/tests/lock_holder";
const std::string kApp = "quorvin-locktest";

// Gives the lock file content expected from this process: with process id 4242, "hello" makes
// "4242;hello". The semicolon stays even for an empty message, so the default argument gives
// "4242;" and not the bare number.
std::string own_lock_text(const std::string& message = "") {
  return std::to_string(::getpid()) + ";" + message;
}

// The holder's answer, after the log lines that taking the lock may write.
std::string created_line(InteractiveChild& holder) {
  while (auto line = holder.read_line())
    if (line->rfind("created=", 0) == 0)
      return *line;
  return "no answer";
}

// Googletest builds a new fixture for each test, so each test starts with a fresh root_ and no
// lock directory in it. Tests that need the directory beforehand call make_lock_dir(); the others
// leave it to AppLock::create().
class AppLockTest : public testing::Test {
protected:
  std::string lock_dir() const { return root_ / kApp; }
  std::string lock_file() const { return lock_dir() + "/lock"; }
  void make_lock_dir(mode_t mode = 0755) const {
    ASSERT_EQ(::mkdir(lock_dir().c_str(), mode), 0);
    // mkdir() applies the umask to the mode, while chmod() sets it exactly. The tests need the
    // exact bits, because the mode of the directory decides whether the lock accepts it.
    ASSERT_EQ(::chmod(lock_dir().c_str(), mode), 0);
  }
  ScratchDir root_{"quorvin-lock"};
};

TEST_F(AppLockTest, PathsFollowTheProgramName) {
  AppLock lock("quorvin");
  EXPECT_EQ(lock.lock_dir(), "/var/run/lock/quorvin");
  EXPECT_EQ(lock.lock_file(), "/var/run/lock/quorvin/lock");
  AppLock scratch(kApp, root_.path());
  EXPECT_FALSE(g_file_test(lock_dir().c_str(), G_FILE_TEST_EXISTS)) << "constructing touches nothing";
}

TEST_F(AppLockTest, NoLockFileIsCreatedWithOurIdAndMessage) {
  AppLock lock(kApp, root_.path());
  EXPECT_TRUE(lock.create("hello"));
  EXPECT_EQ(read_file(lock_file()).value_or("?"), own_lock_text("hello"));
  EXPECT_TRUE(lock.holds_lock());
  struct stat info {};
  // lstat() does not follow links, so a symbolic link to a directory would fail the S_ISDIR check
  // below.
  ASSERT_EQ(::lstat(lock_dir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(AppLockTest, MissingParentsOfTheLockDirAreCreated) {
  // Two levels are missing here, "run" and "run/lock", besides the program's own directory below
  // them.
  AppLock lock(kApp, root_ / "run/lock");
  EXPECT_TRUE(lock.create(""));
  EXPECT_EQ(read_file(root_ / "run/lock" + "/" + kApp + "/lock").value_or("?"), own_lock_text());
}

// Files that name no process, whatever they hold, are stale locks.
TEST_F(AppLockTest, StaleEmptyAndGarbageLocksAreReplaced) {
  const std::string dead = std::to_string(reaped_pid());
  struct Case {
    std::string content;
    std::string message;
  };
  // The expected message is what follows the semicolon, with surrounding blanks and line ends
  // trimmed: " spaced " between two line ends gives "spaced". Without a semicolon it is empty. The
  // last content is cut into two literals so that the compiler does not read \034 as one octal
  // escape, and it needs the length 5 because a plain C string would end at its leading zero byte.
  const std::vector<Case> cases = {
      {dead + ";old message", "old message"},
      {" " + dead + " ;\n spaced \n", "spaced"},
      {dead, ""},
      {"", ""},
      {";", ""},
      {"garbage", ""},
      {"0;zero", "zero"},
      {"-1;minus", "minus"},
      {"\n\n", ""},
      {std::string("\0"
                   "34;x",
                   5),
       "x"},
  };
  make_lock_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(lock_file(), c.content);
    AppLock lock(kApp, root_.path());
    // Starts as the opposite of the expected result, so the check below cannot pass unless the
    // lambda has run and set it.
    bool created = false;
    const std::string out = stdout_of([&] { created = lock.create("new"); });
    EXPECT_TRUE(created);
    EXPECT_NE(out.find("[Warning] Deleted invalid lock"), std::string::npos) << out;
    EXPECT_EQ(lock.lock_message(), c.message);
    EXPECT_EQ(read_file(lock_file()).value_or("?"), own_lock_text("new"));
    // Ends this round's hold, so that the next round meets only the content it writes itself.
    lock.remove();
  }
}

TEST_F(AppLockTest, RunningForeignProcessIsNeitherKilledNorReplaced) {
  InteractiveChild foreign({"sleep", "30"});
  ASSERT_TRUE(foreign.started());
  make_lock_dir();
  const std::string content = std::to_string(foreign.pid()) + ";theirs";
  write_file(lock_file(), content);

  AppLock lock(kApp, root_.path());
  // Called before create(), the order of a starting program. The lock names a live process that
  // runs sleep and not this executable, so this call must leave it alone and create() must then
  // report it.
  lock.kill_existing_process();
  bool created = true;
  const std::string out = stdout_of([&] { created = lock.create(""); });
  EXPECT_FALSE(created);
  EXPECT_NE(
      out.find("Another instance of this application is running (PID=" + std::to_string(foreign.pid()) + ")"),
      std::string::npos)
      << out;
  EXPECT_EQ(lock.lock_message(), "theirs");
  EXPECT_EQ(read_file(lock_file()).value_or("?"), content);
  // No value means that the child had not exited within the 100ms, so a signal sent by either call
  // above would show here.
  EXPECT_FALSE(foreign.wait_exit(100ms).has_value()) << "the foreign process must still run";
}

TEST_F(AppLockTest, LockNamingProcessOneNeverLeadsToASignal) {
  make_lock_dir();
  write_file(lock_file(), "1;");
  AppLock lock(kApp, root_.path());
  lock.kill_existing_process(); // would end the test bed if it signalled
  EXPECT_TRUE(ombrix::process_helper::process_is_running(1));
  // Process 1 is running, so its lock counts as held and not as stale: create() fails and the
  // content stays as it was.
  EXPECT_FALSE(lock.create(""));
  EXPECT_EQ(read_file(lock_file()).value_or("?"), "1;");
}

TEST_F(AppLockTest, SameProgramRunningIsEndedAndTheLockTaken) {
  InteractiveChild first({kLockHolder, root_.path(), kApp, "30"});
  ASSERT_EQ(created_line(first), "created=1");
  EXPECT_EQ(read_file(lock_file()).value_or("?"), std::to_string(first.pid()) + ";");

  InteractiveChild second({kLockHolder, root_.path(), kApp, "0"});
  EXPECT_EQ(created_line(second), "created=1");
  const auto second_status = second.wait_exit();
  ASSERT_TRUE(second_status.has_value());
  EXPECT_TRUE(exited_with(second_status, 0));

  const auto first_status = first.wait_exit(kEndWait);
  ASSERT_TRUE(first_status.has_value()) << "the earlier instance must be gone";
  EXPECT_TRUE(WIFSIGNALED(*first_status) && WTERMSIG(*first_status) == SIGKILL);
  EXPECT_FALSE(g_file_test(lock_file().c_str(), G_FILE_TEST_EXISTS))
      << "the second instance removed its lock";
}

// The same program, but run by another user: not an earlier instance of
// ours. It keeps running (no signal reaches it) and the lock is not taken.
TEST_F(AppLockTest, SameProgramOfAnotherUserIsLeftAlone) {
  // Only root can start a process under another user's id.
  QUORVIN_REQUIRE_ROOT();
  QUORVIN_REQUIRE_COMMAND("setpriv");
  // Its own lock lies where it cannot write: it only has to run.
  InteractiveChild theirs({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kLockHolder,
                           "/nonexistent", kApp, "30"});
  // This answer also shows that setpriv has already replaced itself with lock_holder under the
  // same process id. Before that, the exe link read below would still name setpriv.
  ASSERT_EQ(created_line(theirs), "created=0");
  gchar* exe = g_file_read_link(("/proc/" + std::to_string(theirs.pid()) + "/exe").c_str(), nullptr);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(std::string(exe), kLockHolder) << "the same program";
  g_free(exe);
  make_lock_dir();
  const std::string content = std::to_string(theirs.pid()) + ";";
  write_file(lock_file(), content);

  // This process runs another executable, so a lock_holder of root does the
  // ending, as a second start of that program would.
  InteractiveChild second({kLockHolder, root_.path(), kApp, "0"});
  EXPECT_EQ(created_line(second), "created=0");
  // The holder's exit status follows its answer: 1 here after "created=0", 0 in the test above
  // after "created=1".
  EXPECT_TRUE(exited_with(second.wait_exit(), 1));
  EXPECT_FALSE(theirs.wait_exit(300ms).has_value()) << "the other user's instance must still run";
}

// A zombie has ended: it holds nothing, although ps still lists it.
TEST_F(AppLockTest, LockNamingAZombieIsTakenOver) {
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0)
    ::_exit(0);
  ASSERT_TRUE(wait_ended(zombie)) << "the child has exited";
  ASSERT_TRUE(ombrix::process_helper::process_is_running(zombie)) << "ps lists the zombie";
  make_lock_dir();
  write_file(lock_file(), std::to_string(zombie) + ";gone");

  AppLock lock(kApp, root_.path());
  lock.kill_existing_process();
  bool created = false;
  const std::string out = stdout_of([&] { created = lock.create("mine"); });
  EXPECT_TRUE(created) << out;
  EXPECT_NE(out.find("[Warning] Deleted invalid lock"), std::string::npos) << out;
  EXPECT_EQ(lock.lock_message(), "gone");
  EXPECT_EQ(read_file(lock_file()).value_or("?"), own_lock_text("mine"));
  int status = 0;
  EXPECT_EQ(::waitpid(zombie, &status, 0), zombie);
  EXPECT_TRUE(exited_with(status, 0));
}

TEST_F(AppLockTest, HeldLockIsNotTakenEvenWhenItsFileLies) {
  AppLock first(kApp, root_.path());
  ASSERT_TRUE(first.create(""));
  // The file now names a process that does not exist, but the flock still
  // stands for the holder.
  write_file(lock_file(), std::to_string(reaped_pid()) + ";");
  // An flock belongs to the open file and not to the process, so a second AppLock in this same
  // process is refused just as another process would be.
  AppLock second(kApp, root_.path());
  EXPECT_FALSE(second.create(""));
  EXPECT_FALSE(second.holds_lock());
  second.remove();
  EXPECT_TRUE(g_file_test(lock_file().c_str(), G_FILE_TEST_EXISTS))
      << "a held lock is not removed by another";
}

// Each instance holds what it took until the test ends, so that one started
// late on a loaded machine still meets the holder.
TEST_F(AppLockTest, SimultaneousStartsTakeTheLockOnce) {
  const gint64 start_at_ms = g_get_real_time() / 1000 + 300;
  std::vector<std::unique_ptr<InteractiveChild>> instances;
  for (int i = 0; i < 8; ++i)
    instances.push_back(std::make_unique<InteractiveChild>(
        std::vector<std::string>{kLockHolder, root_.path(), kApp, "60", std::to_string(start_at_ms)}));
  int holders = 0;
  for (auto& instance : instances)
    if (created_line(*instance) == "created=1")
      ++holders;
  EXPECT_EQ(holders, 1);
}

TEST_F(AppLockTest, SymlinkedLockDirIsRefused) {
  ScratchDir elsewhere("quorvin-lock-target");
  write_file(elsewhere / "lock", "keep");
  // The link stands where the lock directory belongs, so following it would reach the "lock" file
  // in the other directory.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), lock_dir().c_str()), 0);

  AppLock lock(kApp, root_.path());
  lock.kill_existing_process();
  bool created = true;
  const std::string out = stdout_of([&] { created = lock.create(""); });
  EXPECT_FALSE(created);
  EXPECT_NE(out.find("lock directory"), std::string::npos) << out;
  // Both calls are made although create() has failed, since each of them opens the path on its own
  // account: the first could overwrite the target and the second delete it.
  lock.write_lock_file("");
  lock.remove();
  EXPECT_EQ(read_file(elsewhere / "lock").value_or("?"), "keep");
}

TEST_F(AppLockTest, SymlinkedLockFileIsRefused) {
  make_lock_dir();
  ScratchDir elsewhere("quorvin-lock-target");
  write_file(elsewhere / "victim", "keep");
  ASSERT_EQ(::symlink((elsewhere / "victim").c_str(), lock_file().c_str()), 0);

  AppLock lock(kApp, root_.path());
  lock.kill_existing_process();
  bool created = true;
  // The output is captured only to keep it off the console; this test does not look at it.
  stdout_of([&] { created = lock.create(""); });
  EXPECT_FALSE(created);
  lock.write_lock_file("");
  lock.remove();
  EXPECT_EQ(read_file(elsewhere / "victim").value_or("?"), "keep");
  struct stat info {};
  // lstat() examines the link itself, so this shows that remove() has left the link in place and
  // not just its target.
  EXPECT_EQ(::lstat(lock_file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(AppLockTest, LockDirWritableByOthersIsRefused) {
  // The modes add write permission for the group, for others, and for both. The trace prints them
  // in decimal, as 509, 495 and 511.
  for (mode_t mode : {0775, 0757, 0777}) {
    SCOPED_TRACE(mode);
    ScratchDir root("quorvin-lock");
    const std::string dir = root / kApp;
    ASSERT_EQ(::mkdir(dir.c_str(), mode), 0);
    // Under the common umask 022, mkdir() would turn all three modes into 0755, which the lock
    // accepts, and the test would check nothing.
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    AppLock lock(kApp, root.path());
    stdout_of([&] { EXPECT_FALSE(lock.create("")); });
    EXPECT_FALSE(g_file_test((dir + "/lock").c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(AppLockTest, LockDirOfAnotherUserIsRefused) {
  QUORVIN_REQUIRE_ROOT();
  make_lock_dir();
  // The mode stays 0755, so only the foreign owner can be the reason for the refusal.
  ASSERT_EQ(::chown(lock_dir().c_str(), 65534, 65534), 0);
  AppLock lock(kApp, root_.path());
  stdout_of([&] { EXPECT_FALSE(lock.create("")); });
  EXPECT_FALSE(g_file_test(lock_file().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(AppLockTest, RemoveDeletesOnlyTheFile) {
  AppLock lock(kApp, root_.path());
  lock.remove(); // nothing there yet: nothing happens
  ASSERT_TRUE(lock.create(""));
  lock.remove();
  EXPECT_FALSE(g_file_test(lock_file().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test(lock_dir().c_str(), G_FILE_TEST_IS_DIR));
  // A second removal finds no file and must do no harm. The new AppLock below then shows that the
  // first one no longer holds anything.
  lock.remove();
  AppLock again(kApp, root_.path());
  EXPECT_TRUE(again.create(""));
}

TEST_F(AppLockTest, WriteLockFileReplacesTheWholeContent) {
  make_lock_dir();
  // The old content is much longer than the new one, so a write that did not truncate the file
  // would leave a tail of x behind.
  write_file(lock_file(), std::string(200, 'x'));
  AppLock lock(kApp, root_.path());
  lock.write_lock_file("m");
  EXPECT_EQ(read_file(lock_file()).value_or("?"), own_lock_text("m"));
}

TEST_F(AppLockTest, RealSystemLockDirectory) {
  // The process id in the name keeps test programs that run at the same time apart in the shared
  // system directory.
  const std::string name = "quorvin-test-" + std::to_string(::getpid());
  AppLock lock(name);
  if (::access(AppLock::kDefaultLockRoot, W_OK) != 0)
    GTEST_SKIP() << AppLock::kDefaultLockRoot << " is not writable";
  ASSERT_TRUE(lock.create(""));
  EXPECT_EQ(read_file(lock.lock_file()).value_or("?"), own_lock_text());
  lock.remove();
  EXPECT_FALSE(g_file_test(lock.lock_file().c_str(), G_FILE_TEST_EXISTS));
  // remove() leaves the directory behind, so the test clears it away itself. rmdir() succeeds only
  // on an empty directory, which also shows that no other file was left in it.
  EXPECT_EQ(::rmdir(lock.lock_dir().c_str()), 0);
}

} // namespace
