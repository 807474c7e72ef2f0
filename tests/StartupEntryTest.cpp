// The autostart entry written into real directories: a scratch home for
// the texts, the layout and the ownership (handed to "nobody" when we are
// root), the real /root for the root user, and homes with planted links.
#include "Utility/StartupEntry.h"
#include "Utility/FileSystem.h"
#include "support/Observe.h"
#include "support/OwnMountNamespace.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <functional>

namespace {

using namespace quorvin::test;
using ombrix::StartupEntry;

// "{home}" is a placeholder that desktop_text_for fills in. The double quotes around the script
// path keep a home with blanks in its name one argument.
constexpr const char* kDesktopText = "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Exec=sh \"{home}/.config/quorvin_startup.sh\"\n"
                                     "Hidden=false\n"
                                     "NoDisplay=false\n"
                                     "X-GNOME-Autostart-enabled=true\n"
                                     "Name[en_IN]=Velnor Notification\n"
                                     "Name=Velnor Notification\n"
                                     "Comment[en_IN]=Velnor Notification\n"
                                     "Comment=Velnor Notification\n";

std::string desktop_text_for(const std::string& home) {
  std::string text = kDesktopText;
  // Replaces the six characters of "{home}", once. The template must contain the placeholder: a
  // failed find gives npos, and replace would throw.
  text.replace(text.find("{home}"), 6, home);
  return text;
}

std::string current_user() {
  // The effective user is asked for, as it is the one whose rights decide the writes. An id
  // without an entry in the password database gives a null pointer and falls back to "root".
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : "root";
}

// Describes a link itself and not what it points to. The struct is zeroed first because the result
// of the call is not checked.
struct stat lstat_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

TEST(StartupEntryPathsTest, FollowTheUserAndTheNames) {
  struct Case {
    std::string user;
    std::string script;
    std::string desktop;
  };
  const std::vector<Case> cases = {
      {"root", "/root/.config/quorvin_startup.sh", "/root/.config/autostart/quorvin_startup.desktop"},
      {"alice", "/home/alice/.config/quorvin_startup.sh",
       "/home/alice/.config/autostart/quorvin_startup.desktop"},
  };
  for (const Case& c : cases) {
    // Without a home argument the home follows from the name alone: "/root" for root, "/home/" and
    // the name for others. No user alice needs to exist, and building the object must write
    // nothing.
    StartupEntry entry(c.user, "quorvin", "startup", 2);
    EXPECT_EQ(entry.script_path(), c.script);
    EXPECT_EQ(entry.desktop_path(), c.desktop);
    EXPECT_EQ(entry.user_name(), c.user);
    EXPECT_EQ(entry.delay_seconds(), 2);
    EXPECT_EQ(entry.app_name(), "quorvin");
    EXPECT_EQ(entry.entry_name(), "startup");
  }
  EXPECT_FALSE(g_file_test("/home/alice/.config/quorvin_startup.sh", G_FILE_TEST_EXISTS))
      << "nothing written";
}

class StartupEntryTest : public testing::Test {
protected:
  std::string home() const { return home_.path(); }
  // Passed to the entries as their home, so the tests that use it stay out of the real home of the
  // user running them.
  ScratchDir home_{"quorvin-home"};
};

TEST_F(StartupEntryTest, TextsByteForByteAndTheAutostartDirIsMade) {
  StartupEntry entry(current_user(), "quorvin", "startup", 2, home());
  // Makes sure that the directories found later were made by create, both .config and the
  // autostart directory below it.
  ASSERT_FALSE(g_file_test((home_ / ".config").c_str(), G_FILE_TEST_EXISTS));
  entry.create("quorvin");
  // The blank before the last line break is part of the script text, also when the command has no
  // arguments.
  EXPECT_EQ(read_file(home_ / ".config/quorvin_startup.sh").value_or("?"), "sleep 2s\nquorvin \n");
  EXPECT_EQ(read_file(home_ / ".config/autostart/quorvin_startup.desktop").value_or("?"),
            desktop_text_for(home()));
  // The mask 0111 covers the execute bits of owner, group and others. The desktop entry starts the
  // script through sh, so none is needed.
  EXPECT_EQ(lstat_of(home_ / ".config/quorvin_startup.sh").st_mode & 0111, 0u)
      << "run through sh, not executable";
}

TEST_F(StartupEntryTest, CreatingTwiceLeavesOneCopyWithTheLatestCommand) {
  StartupEntry entry(current_user(), "quorvin", "startup", 10, home());
  entry.create("first");
  entry.create("quorvin --flag 'x'");
  // The complete listings would also show a temporary or backup file left behind by the second
  // writing. The quotes in the second command must reach the script unchanged.
  EXPECT_EQ(ombrix::file_system::dir_list_names(home_ / ".config"),
            (std::vector<std::string>{"autostart", "quorvin_startup.sh"}));
  EXPECT_EQ(ombrix::file_system::dir_list_names(home_ / ".config/autostart"),
            std::vector<std::string>{"quorvin_startup.desktop"});
  EXPECT_EQ(read_file(entry.script_path()).value_or("?"), "sleep 10s\nquorvin --flag 'x' \n");
}

TEST_F(StartupEntryTest, DesktopFileAloneAndRemove) {
  StartupEntry entry(current_user(), "app", "entry", 3, home());
  // This call writes the desktop entry only; the script appears with create. Removing then has to
  // take away both.
  entry.create_startup_desktop_file();
  EXPECT_TRUE(g_file_test(entry.desktop_path().c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_FALSE(g_file_test(entry.script_path().c_str(), G_FILE_TEST_EXISTS));
  entry.create("cmd");
  entry.remove();
  EXPECT_FALSE(g_file_test(entry.desktop_path().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(entry.script_path().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(stdout_of([&] { entry.remove(); }), "") << "nothing there: nothing to say";
}

TEST_F(StartupEntryTest, FilesAndNewDirectoriesAreHandedToTheUser) {
  // Only root may give a file to another user, so the test has no meaning for anyone else.
  QUORVIN_REQUIRE_ROOT();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  StartupEntry entry("nobody", "quorvin", "startup", 2, home());
  entry.create("quorvin");
  // The home itself is not in the list, since it was there before. What create adds below it,
  // directories included, must belong to the user, or the user could not change it later.
  for (const std::string& path :
       {home_ / ".config", home_ / ".config/autostart", entry.script_path(), entry.desktop_path()}) {
    SCOPED_TRACE(path);
    const struct stat info = lstat_of(path);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_gid, nobody->pw_gid) << "no group is called nobody here: the user's own group";
  }
}

// Runs `body` in a child process whose /root is an empty tmpfs of its own,
// so that the machine's /root is never written; answers the child's exit
// code, kNoPrivateRoot when that /root could not be made.
constexpr int kNoPrivateRoot = 100;
int in_private_root_home(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool isolated =
        enter_slave_mount_namespace() && ::mount("quorvin-root-home", "/root", "tmpfs", 0, "mode=0700") == 0;
    ::_exit(isolated ? body() : kNoPrivateRoot);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StartupEntryTest, RootWritesBelowRoot) {
  QUORVIN_REQUIRE_ROOT();
  const std::string app = "quorvin-test-" + std::to_string(::getpid());
  const int finding = in_private_root_home([&app] {
    StartupEntry entry("root", app, "startup", 2);
    entry.create(app);
    if (read_file("/root/.config/" + app + "_startup.sh") != "sleep 2s\n" + app + " \n")
      return 1;
    if (!g_file_test(("/root/.config/autostart/" + app + "_startup.desktop").c_str(), G_FILE_TEST_IS_REGULAR))
      return 2;
    entry.remove();
    return g_file_test(entry.script_path().c_str(), G_FILE_TEST_EXISTS) ? 3 : 0;
  });
  if (finding == kNoPrivateRoot)
    GTEST_SKIP() << "no mount namespace with a /root of its own";
  EXPECT_EQ(finding, 0) << "1: the script's text, 2: no desktop file, 3: the script stayed after remove";
}

// Writing as root for another user: a link the user planted in the home
// (the file itself, .config or .config/autostart) never redirects a write.
TEST_F(StartupEntryTest, LinksInAnotherUsersHomeAreNotFollowedByRoot) {
  QUORVIN_REQUIRE_ROOT();
  ScratchDir victim("quorvin-victim");
  // The files carry the very names that create would write. Through a linked .config the script
  // would overwrite its "keep", and through a linked autostart directory the desktop entry would.
  write_file(victim / "quorvin_startup.sh", "keep");
  write_file(victim / "quorvin_startup.desktop", "keep");
  struct Case {
    const char* link;
    std::string target;
  };
  const std::vector<Case> cases = {
      {".config", victim.path()},
      {".config/autostart", victim.path()},
      {".config/quorvin_startup.sh", victim / "quorvin_startup.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // A new home for each case, so that the link of the case before is not in the way. The name
    // hides the fixture's home() within the loop.
    ScratchDir home("quorvin-home");
    // A link at .config itself needs that name free. The other two lie inside it and need a real
    // directory there.
    if (std::string(c.link) != ".config") {
      ASSERT_EQ(::mkdir((home / ".config").c_str(), 0755), 0);
    }
    ASSERT_EQ(::symlink(c.target.c_str(), (home / c.link).c_str()), 0);
    StartupEntry entry("nobody", "quorvin", "startup", 2, home.path());
    stdout_of([&] { entry.create("quorvin"); });
    EXPECT_EQ(read_file(victim / "quorvin_startup.sh").value_or("?"), "keep");
    EXPECT_EQ(read_file(victim / "quorvin_startup.desktop").value_or("?"), "keep");
    // The listing also catches additions, such as an autostart directory made inside the link's
    // target.
    EXPECT_EQ(ombrix::file_system::dir_list_names(victim.path()),
              (std::vector<std::string>{"quorvin_startup.desktop", "quorvin_startup.sh"}));
  }
}

// The user's own run follows the user's own links (a .config kept elsewhere).
TEST_F(StartupEntryTest, OwnLinkedConfigIsFollowedForTheRunningUser) {
  ScratchDir elsewhere("quorvin-dotfiles");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (home_ / ".config").c_str()), 0);
  // The entry is for the user who is running, so the link is followed even when that user is root.
  // What matters is whose home it is, not root's rights.
  StartupEntry entry(current_user(), "quorvin", "startup", 2, home());
  entry.create("quorvin");
  EXPECT_EQ(read_file(elsewhere / "quorvin_startup.sh").value_or("?"), "sleep 2s\nquorvin \n");
  EXPECT_TRUE(g_file_test((elsewhere / "autostart/quorvin_startup.desktop").c_str(), G_FILE_TEST_IS_REGULAR));
}

TEST_F(StartupEntryTest, UnwritableHomeIsLoggedNotFatal) {
  // Two levels of this path are absent. The home is not made on the way; create logs the failure
  // and returns.
  StartupEntry entry(current_user(), "quorvin", "startup", 2, home_ / "missing/home");
  const std::string out = stdout_of([&] { entry.create("quorvin"); });
  EXPECT_NE(out.find("Failed to write file"), std::string::npos) << out;
}

} // namespace
