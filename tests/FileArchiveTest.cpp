// Bulk file operations, archives and checksums, run with the real tools on
// real temporary trees. Only the trash command (not installed here) and the
// failing ln of a file system without hard links are doubles; gpg and tar get
// recording wrappers around the real programs where a test must see their
// calls.
#include "Utility/FileArchive.h"
#include "Utility/FileSystem.h"
#include "Utility/Logging.h"
#include "Utility/ProcessHelper.h"
#include "support/CommandDoubles.h"
#include "support/ProcessScan.h"
#include "support/ScopedTempDir.h"
#include "support/TestBed.h"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = ombrix::file_system;
namespace ph = ombrix::process_helper;
using namespace quorvin::test;

namespace {

// Writes the file, making its missing parent directories first.
void put(const std::string& path, const std::string& text) {
  // A path without a parent falls back to "/", which exists already, so dir_create then has
  // nothing to make.
  fs::dir_create(fs::file_parent(path).value_or("/"));
  write_file(path, text);
}

// lstat looks at the name itself, so a dangling link counts as existing. A stat here would follow
// the link and miss a leftover of that kind.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The names come back sorted by their bytes, because readdir promises no order and the tests
// compare whole lists. Hidden names are kept. A directory that cannot be opened gives the same
// empty list as an empty one.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* handle = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(handle)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    ::closedir(handle);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Adds a recording double of the real program, which it runs after `first`
// (bash) with its own standard input untouched. The caller activates.
void wrap_real(CommandDoubles& doubles, const std::string& name, const std::string& first = "") {
  // The lookup gives a full path, so the exec in the body starts the program directly and does not
  // look the name up again.
  gchar* real = g_find_program_in_path(name.c_str());
  // A fatal assertion returns from the function it stands in, which is why this helper is void.
  // The calling test itself is not ended by it.
  ASSERT_NE(real, nullptr) << name;
  CommandDoubles::Reply reply;
  // The gpg calls under test take the passphrase from descriptor 0. If the double consumed its
  // input to record it, the real gpg would find nothing left to read.
  reply.record_input = false;
  // exec puts the real program in the place of bash, so its exit status and descriptors are what
  // the caller gets. "$@" in quotes hands on arguments with blanks or quotes unsplit. With `first`
  // as "sleep 0.3" the body is that line followed by the exec line.
  reply.body = first + "\nexec " + fs::shell_quote(real) + " \"$@\"";
  g_free(real);
  doubles.add(name, reply);
}

// Names for files and directories: the hostile texts, without those a file
// name cannot hold.
std::vector<std::string> hostile_names() {
  std::vector<std::string> names;
  for (const std::string& text : hostile_texts())
    if (text.find('/') == std::string::npos)
      names.push_back(text);
  return names;
}

// Scripts run in a private temp_dir, and every log line is collected.
class FileArchiveTest : public testing::Test {
protected:
  // The log stream is a global pointer to a member of this fixture. TearDown has to clear it
  // again, or later log lines would go to a stream that was destroyed with the test.
  void SetUp() override { ombrix::logging::log_file_stream = &log_; }
  void TearDown() override { ombrix::logging::log_file_stream = nullptr; }
  std::string log() const { return log_.str(); }

  // work_ / "name" yields the path below the directory as a string. Since "/" binds tighter than
  // "+", such a path can stand inside a longer concatenation without parentheses.
  ScratchDir work_{"quorvin-archive"};
  ScopedTempDir scripts_{"quorvin-scripts"};
  // Tests that look for one particular message first empty this with log_.str(""), so that a line
  // from an earlier step cannot satisfy the check.
  std::ostringstream log_;
};

// An older file stands at the output's name before both steps. gzip left to itself asks or
// declines when its output exists, so these checks would fail if the helpers did not force the
// replacement.
TEST_F(FileArchiveTest, GzipAndGunzipReplaceOlderOutputs) {
  for (const std::string& name : hostile_names()) {
    SCOPED_TRACE(name);
    const std::string plain = work_ / (name + ".txt");
    // The text contains the name, so a result that belongs to another round of the loop would not
    // compare equal.
    put(plain, "report of " + name + "\n");
    put(plain + ".gz", "an older archive");

    EXPECT_TRUE(fs::file_gzip(plain));
    EXPECT_FALSE(exists(plain));
    ASSERT_TRUE(exists(plain + ".gz"));

    // gzip has removed the plain file by now, so this puts a different one where gunzip will
    // write. Reading back the first text then proves that it was replaced.
    put(plain, "an older report");
    EXPECT_TRUE(fs::file_gunzip(plain + ".gz"));
    EXPECT_EQ(read_file(plain).value_or(""), "report of " + name + "\n");
    EXPECT_FALSE(exists(plain + ".gz"));
  }
}

// A successful run removes its source and replaces an older output. The failing calls here must do
// neither, so each one is followed by a look at the file that would have been lost.
TEST_F(FileArchiveTest, GunzipFailuresKeepTheSource) {
  // Not gzip data: gunzip fails and leaves the file.
  put(work_ / "broken.txt.gz", "plain text, not gzip");
  EXPECT_FALSE(fs::file_gunzip(work_ / "broken.txt.gz"));
  EXPECT_EQ(read_file(work_ / "broken.txt.gz").value_or(""), "plain text, not gzip");

  // A name without ".gz" would make the source its own output.
  put(work_ / "notes.txt", "keep me");
  EXPECT_FALSE(fs::file_gunzip(work_ / "notes.txt"));
  EXPECT_EQ(read_file(work_ / "notes.txt").value_or(""), "keep me");

  // Without a source the file of the output's name is not someone's to delete.
  put(work_ / "lonely", "keep me too");
  EXPECT_FALSE(fs::file_gunzip(work_ / "lonely.gz"));
  EXPECT_TRUE(exists(work_ / "lonely"));
  put(work_ / "only.gz", "an archive without its source");
  EXPECT_FALSE(fs::file_gzip(work_ / "only"));
  EXPECT_TRUE(exists(work_ / "only.gz"));
}

TEST_F(FileArchiveTest, TrashAndShredAlwaysAnswerTrue) {
  CommandDoubles doubles;
  // The double just records its calls, so the file stays in place and file_shred below has
  // something to remove.
  doubles.add("gvfs-trash");
  doubles.activate();
  for (const std::string& name : hostile_names()) {
    SCOPED_TRACE(name);
    const std::string path = work_ / name;
    put(path, "secret");
    EXPECT_TRUE(fs::file_move_to_trash(path));
    ASSERT_FALSE(doubles.calls("gvfs-trash").empty());
    // The recorded argv leaves out the command's own name. A vector of exactly one element shows
    // that blanks, quotes and expansions in the path did not split it.
    EXPECT_EQ(doubles.calls("gvfs-trash").back().argv, std::vector<std::string>{path});

    EXPECT_TRUE(fs::file_shred(path));
    EXPECT_FALSE(exists(path));
  }
  // The count is taken before the three calls on missing paths and must be the same after them:
  // true is answered there without starting the trash command at all.
  const size_t calls = doubles.calls("gvfs-trash").size();
  EXPECT_TRUE(fs::file_move_to_trash(work_ / "missing"));
  EXPECT_TRUE(fs::dir_move_to_trash(work_ / "missing-dir"));
  EXPECT_TRUE(fs::file_shred(work_ / "missing"));
  EXPECT_EQ(doubles.calls("gvfs-trash").size(), calls);

  fs::dir_create(work_ / "folder");
  EXPECT_TRUE(fs::dir_move_to_trash(work_ / "folder"));
  EXPECT_EQ(doubles.calls("gvfs-trash").back().argv, std::vector<std::string>{work_ / "folder"});
}

// The new text has 3 bytes and the old one 14. A copy that wrote over the old bytes without
// cutting the file would leave "new and longer".
TEST_F(FileArchiveTest, CopyAndMoveReplaceTheDestination) {
  const std::string source = work_ / "it's a $(file)";
  put(source, "new");
  put(work_ / "copy", "old and longer");
  EXPECT_TRUE(fs::file_copy(source, work_ / "copy"));
  EXPECT_EQ(read_file(work_ / "copy").value_or(""), "new");

  put(work_ / "moved", "old and longer");
  fs::file_move(source, work_ / "moved");
  EXPECT_EQ(read_file(work_ / "moved").value_or(""), "new");
  EXPECT_FALSE(exists(source));

  // The move has taken the source away. From here file_copy fails without a word while file_move
  // logs the missing file, and the emptied log lets the two be told apart.
  log_.str("");
  EXPECT_FALSE(fs::file_copy(source, work_ / "copy"));
  EXPECT_EQ(log(), "");
  fs::file_move(source, work_ / "moved");
  EXPECT_NE(log().find("File not found: '" + source + "'"), std::string::npos) << log();

  // A directory is no valid source for file_copy. Unlike the missing file above, it is reported,
  // with both paths in quotes.
  fs::dir_create(work_ / "dir");
  EXPECT_FALSE(fs::file_copy(work_ / "dir", work_ / "dir-copy"));
  EXPECT_NE(log().find("Failed to copy file: '" + work_ / "dir" + "', '" + work_ / "dir-copy" + "'"),
            std::string::npos)
      << log();
}

// Archive listings in tar's literal quoting, one member per line.
std::vector<std::string> tar_members(const std::string& archive) {
  std::string out;
  // Literal quoting prints names as they are stored, so they compare directly with the names the
  // test made. A name containing a line break would be split into two entries by lines_of, so
  // callers pass none.
  run({"tar", "tf", archive, "--quoting-style=literal"}, &out);
  return lines_of(out);
}

TEST_F(FileArchiveTest, DirTarStoresTheDirectoryUnderItsOwnName) {
  // "--option" would be taken for an option if it reached tar bare, and the last name would end a
  // quoted string and run a command if it were pasted unquoted into a script.
  for (const std::string& name :
       {std::string("docs"), std::string("--option"), std::string("a'b$(touch X)")}) {
    SCOPED_TRACE(name);
    const std::string dir = work_ / name;
    put(dir + "/a.txt", "a");
    put(dir + "/sub/b.txt", "b");
    const std::string archive = work_ / (name + ".tar");
    put(archive, "an older archive");

    // The third argument chooses between the whole tree and the directory entry alone. With true,
    // "docs" gives four members: docs/, docs/a.txt, docs/sub/ and docs/sub/b.txt. They are sorted
    // because tar stores them in the order the directory yields them.
    EXPECT_TRUE(fs::dir_tar(dir, archive, true));
    std::vector<std::string> members = tar_members(archive);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members,
              (std::vector<std::string>{name + "/", name + "/a.txt", name + "/sub/", name + "/sub/b.txt"}));

    // The same archive is written again, now with one member. Any of the four earlier members
    // still listed would mean that tar had added to the file instead of replacing it.
    EXPECT_TRUE(fs::dir_tar(dir, archive, false));
    EXPECT_EQ(tar_members(archive), std::vector<std::string>{name + "/"});
  }
  // The logged command shows how the names become relative: -C enters the parent directory and the
  // bare name follows "--", so the members start with "docs" and not with the full path.
  EXPECT_NE(log().find("tar cvf '" + work_ / "docs.tar" + "' --overwrite --no-recursion -C '" + work_.path() +
                       "' -- 'docs'\n"),
            std::string::npos)
      << log();

  // The missing directory is noticed before tar creates its output, so no empty archive is left
  // behind.
  EXPECT_FALSE(fs::dir_tar(work_ / "missing", work_ / "missing.tar", true));
  EXPECT_NE(log().find("Dir not found: " + work_ / "missing"), std::string::npos);
  EXPECT_FALSE(exists(work_ / "missing.tar"));
}

TEST_F(FileArchiveTest, DirUntarRestoresHostileTrees) {
  const std::string tree = work_ / "tree";
  for (const std::string& name : hostile_names())
    put(tree + "/" + name, "content of " + name);
  ASSERT_TRUE(fs::dir_tar(tree, work_ / "tree.tar", true));

  // Neither level of the target exists yet, so dir_untar has to make them both, and their names
  // need quoting in the script.
  const std::string target = work_ / "new dir $(x)/it's";
  EXPECT_TRUE(fs::dir_untar(work_ / "tree.tar", target));
  // The tree comes back under its own name, as target/tree/<name>. The fallback "?" matches none
  // of the contents, so an unreadable file cannot pass.
  for (const std::string& name : hostile_names())
    EXPECT_EQ(read_file(target + "/tree/" + name).value_or("?"), "content of " + name) << name;

  EXPECT_FALSE(fs::dir_untar(work_ / "missing.tar", target));
  EXPECT_NE(log().find("File not found: " + work_ / "missing.tar"), std::string::npos);

  put(work_ / "garbage.tar", "not an archive");
  EXPECT_FALSE(fs::dir_untar(work_ / "garbage.tar", target));
}

TEST_F(FileArchiveTest, RelativePathsAreTheCallersNotTheScriptDirectorys) {
  // The working directory belongs to the whole process, so it is kept here and restored at the end
  // for the tests that follow. The string is allocated by GLib and has to be freed.
  char* previous = g_get_current_dir();
  ASSERT_EQ(::chdir(work_.path().c_str()), 0);
  put(work_ / "--option/a", "a");
  put(work_ / "-n", "1\n2\n");

  // The paths are relative and start with a dash. They must be taken from the caller's directory
  // although the script runs elsewhere, and must not be read as options by the tool behind the
  // helper.
  EXPECT_TRUE(fs::dir_tar("--option", "-rf.tar", true));
  // The two members are "--option/" and "--option/a".
  EXPECT_EQ(tar_members(work_ / "-rf.tar").size(), 2u);
  EXPECT_TRUE(fs::dir_untar("-rf.tar", "-out"));
  EXPECT_EQ(read_file(work_ / "-out/--option/a").value_or(""), "a");
  // The directory counts itself, so one file inside gives 2.
  EXPECT_EQ(fs::dir_count("--option"), 2);
  EXPECT_EQ(fs::file_line_count("-n"), 2);
  // "1\n2\n" has four bytes and, for the check above, two line ends.
  EXPECT_EQ(fs::dir_size("-n"), 4);
  EXPECT_EQ(fs::resolve_relative_path("--option/../-n"), work_ / "-n");
  // This comes after the counts because a successful gzip removes "-n".
  EXPECT_TRUE(fs::file_gzip("-n"));
  EXPECT_TRUE(exists(work_ / "-n.gz"));
  // None of the relative outputs, such as "-rf.tar" or "-out", landed in the script directory.
  EXPECT_EQ(entries(scripts_.path()), std::vector<std::string>({"0", "status"}));

  ASSERT_EQ(::chdir(previous), 0);
  g_free(previous);
}

// Everything a passphrase must never reach while an operation runs: the
// command lines and environments of all processes, and every file in the
// script directory. The secret holds a unique mark (TestBed.h), so that no
// process of another test can show it; a gpg counts as seen only below this
// process. The scan runs on its own thread until stopped.
class SecretWatch {
public:
  SecretWatch(std::string secret, std::string script_dir)
      : secret_(std::move(secret)), script_dir_(std::move(script_dir)), thread_([this] { scan(); }) {}
  // Destroying a std::thread that is still joinable ends the program. Stopping here covers a test
  // that leaves early through a fatal assertion.
  ~SecretWatch() { stop(); }

  // The flag ends the loop after its current round and the join waits for that. A second call,
  // such as the destructor's after an explicit stop, finds no joinable thread and does nothing.
  void stop() {
    running_ = false;
    if (thread_.joinable())
      thread_.join();
  }
  // An empty leak means little if the watch looked at the wrong moment. Tests therefore also
  // require saw_gpg and saw_script, which show that a call and its script were in view.
  bool saw_gpg() const { return saw_gpg_; }
  bool saw_script() const { return saw_script_; }
  // leak_ is a plain string written by the scanning thread, so it may be read only after stop()
  // has joined that thread. The two flags are atomic and do not depend on this.
  const std::string& leak() const { return leak_; }

private:
  void scan() {
    while (running_) {
      for (const std::string& where : processes_showing(secret_))
        report(where);
      for (int pid : process_tree(::getpid())) {
        // The option has to stand as an argument of its own to be matched; "--passphrase-fd=0" in
        // one piece would not count.
        const std::vector<std::string> argv = process_argv(pid);
        if (std::find(argv.begin(), argv.end(), "--passphrase-fd") != argv.end())
          saw_gpg_ = true;
      }
      for (const std::string& name : entries(script_dir_)) {
        // A script file may vanish between the listing and the read. It then counts as empty and
        // the scan goes on.
        const std::string text = read_file(script_dir_ + "/" + name).value_or("");
        if (text.find("gpg ") != std::string::npos)
          saw_script_ = true;
        if (text.find(secret_) != std::string::npos)
          report(script_dir_ + "/" + name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void report(const std::string& where) {
    // The first place found is kept, so a failing test names where the secret showed up earliest.
    if (leak_.empty())
      leak_ = where;
  }

  const std::string secret_;
  const std::string script_dir_;
  std::atomic<bool> running_{true};
  std::atomic<bool> saw_gpg_{false};
  std::atomic<bool> saw_script_{false};
  std::string leak_;
  // Members are initialised in the order of their declaration. The thread starts scanning at once,
  // so it must stay last, after the strings and flags that scan() uses.
  std::thread thread_;
};

// gpg with a keyring home of its own, whose agent is ended afterwards.
class FileArchiveGpgTest : public FileArchiveTest {
protected:
  void SetUp() override {
    FileArchiveTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running. TearDown is still
    // called, so the base class must be set up before this point.
    if (!have_command("gpg"))
      GTEST_SKIP() << missing_command("gpg");
  }
  void TearDown() override {
    // The environment and the keyring directory are members and still in place during TearDown, so
    // gpgconf reaches the agent of this home and not the user's own.
    run({"gpgconf", "--kill", "gpg-agent"});
    FileArchiveTest::TearDown();
  }

  // A directory `name` with one file, so the archive's contents read back
  // as exactly that file's text.
  std::string make_source(const std::string& name, const std::string& text) {
    const std::string dir = work_ / name;
    put(dir + "/letter.txt", text);
    return dir;
  }

  // The directory is declared before the variable that points to it. It thus exists when its path
  // is taken, and on the way out the variable's scope ends before the directory does.
  ScratchDir gnupg_home_{"quorvin-gnupg"};
  ScopedEnv gnupg_env_{"GNUPGHOME", gnupg_home_.path()};
};

TEST_F(FileArchiveGpgTest, RoundTripKeepsTheHostilePassphraseSecret) {
  // Each holds a mark of this run: the watch reads every process's command
  // line.
  const std::string mark = unique_mark();
  // The texts cover a quote that would end a shell string, expansions and separators, blanks that
  // a trimming read would drop, and bytes beyond ASCII with a tab.
  const std::vector<std::string> passphrases = {
      "it's a secret " + mark,
      "$HOME $(touch pwned) `id` ;|& \"quoted\" \\ back " + mark,
      "  blanks " + mark + "  around  ",
      "\xc3\xa9t\xc3\xa9 'single' $$ \t tab " + mark,
  };
  // Each gpg call waits a moment before it runs, so the watch sees it.
  CommandDoubles doubles;
  // The watch pauses 5 ms between rounds, so a wait of 0.3 s leaves time for up to 60 of them.
  // Without it a quick gpg could start and end between two looks.
  wrap_real(doubles, "gpg", "sleep 0.3");
  doubles.activate();

  for (size_t i = 0; i < passphrases.size(); ++i) {
    const std::string& secret = passphrases[i];
    SCOPED_TRACE(secret);
    const std::string name = "docs " + std::to_string(i) + " it's";
    // The number in the text ties the result to this round, so contents left from an earlier one
    // would be noticed.
    const std::string source = make_source(name, "dear reader " + std::to_string(i) + "\n");
    const std::string archive = work_ / (name + ".tar.gpg");
    // The watch starts before the first gpg call and runs through encryption, reading and
    // unpacking, so one result covers the three.
    SecretWatch watch(secret, scripts_.path());

    EXPECT_TRUE(fs::file_tar_encrypt(source, archive, secret));
    EXPECT_TRUE(exists(archive));
    EXPECT_FALSE(exists(work_ / (name + ".tar")));

    EXPECT_EQ(fs::file_decrypt_untar_read(archive, secret), "dear reader " + std::to_string(i) + "\n");

    const std::string target = work_ / ("out " + std::to_string(i));
    fs::dir_create(target);
    // The tree is unpacked into the parent of the second argument. With target + "/ignored" it
    // lands in target/<name>, and nothing called "ignored" appears. The target directory is made
    // beforehand.
    EXPECT_TRUE(fs::decrypt_and_untar(archive, target + "/ignored", secret));
    EXPECT_EQ(read_file(target + "/" + name + "/letter.txt").value_or(""),
              "dear reader " + std::to_string(i) + "\n");
    EXPECT_FALSE(exists(target + "/ignored"));
    EXPECT_FALSE(exists(work_ / (name + ".tar")));
    EXPECT_TRUE(exists(archive));

    // The join has to come before leak() is read.
    watch.stop();
    EXPECT_TRUE(watch.saw_gpg());
    EXPECT_TRUE(watch.saw_script());
    EXPECT_EQ(watch.leak(), "");
    EXPECT_EQ(log().find(secret), std::string::npos);
    EXPECT_NE(log().find("--passphrase-fd 0"), std::string::npos);
  }
  const std::vector<RecordedCall> calls = doubles.calls("gpg");
  // Encrypting, reading and unpacking call gpg once each, so four passphrases give 12 calls.
  EXPECT_EQ(calls.size(), 3 * passphrases.size());
  for (const RecordedCall& call : calls) {
    EXPECT_NE(std::find(call.argv.begin(), call.argv.end(), "--passphrase-fd"), call.argv.end());
    for (const std::string& secret : passphrases)
      for (const std::string& arg : call.argv)
        EXPECT_EQ(arg.find(secret), std::string::npos);
  }
}

TEST_F(FileArchiveGpgTest, WrongPassphraseStopsBeforeTar) {
  const std::string source = make_source("docs", "private\n");
  const std::string archive = work_ / "docs.tar.gpg";
  // This archive is made before the doubles become active, so the recorded calls below belong to
  // the decryption alone.
  ASSERT_TRUE(fs::file_tar_encrypt(source, archive, "right one"));

  CommandDoubles doubles;
  wrap_real(doubles, "tar");
  wrap_real(doubles, "gpg", "sleep 0.3");
  doubles.activate();

  const std::string target = work_ / "target";
  fs::dir_create(target);
  log_.str("");
  // The unique mark lets the watch tell this text from other processes, and the blank at the end
  // must survive just as it would in a right passphrase.
  const std::string wrong = unique_mark() + " wrong 'one' $(touch X) ";
  SecretWatch watch(wrong, scripts_.path());
  EXPECT_FALSE(fs::decrypt_and_untar(archive, target + "/out", wrong));
  watch.stop();
  EXPECT_TRUE(watch.saw_gpg());
  EXPECT_TRUE(watch.saw_script());
  EXPECT_EQ(watch.leak(), "");
  EXPECT_EQ(log().find(wrong), std::string::npos);
  // One gpg call means that the failure is not tried again. No tar call means that its output was
  // judged before anything was unpacked.
  EXPECT_EQ(doubles.calls("gpg").size(), 1u);
  EXPECT_TRUE(doubles.calls("tar").empty());
  EXPECT_TRUE(entries(target).empty());
  EXPECT_FALSE(exists(work_ / "docs.tar"));
  EXPECT_TRUE(exists(archive));
  EXPECT_NE(log().find("E: "), std::string::npos) << log();

  EXPECT_EQ(fs::file_decrypt_untar_read(archive, wrong), "");
  EXPECT_EQ(fs::file_decrypt_untar_read(work_ / "missing.gpg", "right one"), "");
  EXPECT_NE(log().find("File is missing: " + work_ / "missing.gpg"), std::string::npos);
  EXPECT_FALSE(fs::decrypt_and_untar(work_ / "missing.gpg", target + "/out", "right one"));
  // The missing source is noticed before an output is made, as the next check shows.
  EXPECT_FALSE(fs::file_tar_encrypt(work_ / "missing", work_ / "missing.gpg", "right one"));
  EXPECT_FALSE(exists(work_ / "missing.gpg"));
}

// Files that gpg reads without error but that were never decrypted with the
// passphrase, and files that fail part way: none may reach tar. Whoever can
// replace the archive must not choose what comes out of it.
TEST_F(FileArchiveGpgTest, OnlyADecryptionWithThePassphraseCounts) {
  const std::string planted = make_source("planted", "planted by whoever replaced the file\n");
  const std::string plain_tar = work_ / "planted.tar";
  ASSERT_TRUE(fs::dir_tar(planted, plain_tar));
  const std::string real = work_ / "real.tar.gpg";
  // The real archive serves three purposes: its bytes are cut for one case and appended in
  // another, and it is unpacked at the end to show that the refusals are not simply a broken
  // setup.
  ASSERT_TRUE(fs::file_tar_encrypt(make_source("docs", "private\n"), real, "right one"));
  const std::string real_bytes = read_file(real).value_or("");
  ASSERT_FALSE(real_bytes.empty());
  // A key of the user's own keyring, without a passphrase of its own.
  ASSERT_EQ(run({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Keyring User <user@example.org>",
                 "default", "default", "never"}),
            0);

  auto gpg = [&](std::vector<std::string> args, const std::string& out, const std::string& input = "") {
    // The fixed options go in front, the case's own follow, and the input file comes last, where
    // gpg expects it. The trust model keeps gpg from asking whether the freshly made key may be
    // used.
    args.insert(args.begin(), {"gpg", "--batch", "--yes", "--trust-model", "always", "--output", out});
    args.push_back(plain_tar);
    ASSERT_EQ(run(args, nullptr, nullptr, input), 0);
  };
  auto store = [&](const std::string& out) { gpg({"--store"}, out); };
  const std::string on_stdin = "--passphrase-fd=0";
  // Each `make` writes one archive to the path it is given, and `what` names the case in failure
  // messages.
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"a plain literal packet (gpg --store)", store},
      {"a literal packet named DECRYPTION_OKAY",
       [&](const std::string& out) {
         // A literal packet carries a file name, which gpg may repeat in its messages. A check
         // that merely looked for the word in the output would take this packet for a decrypted
         // one.
         gpg({"--store", "--set-filename", "DECRYPTION_OKAY"}, out);
       }},
      {"a literal packet whose name holds a status line",
       [&](const std::string& out) {
         // Here the name has line breaks. Printed raw, it would even form status lines of its own,
         // so matching whole lines in mixed output would not be enough either.
         gpg({"--store", "--set-filename", "x\n[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] END_DECRYPTION\n"}, out);
       }},
      {"encrypted with another passphrase",
       [&](const std::string& out) { ASSERT_TRUE(fs::file_tar_encrypt(planted, out, "another one")); }},
      {"a cut archive",
       [&](const std::string& out) { put(out, real_bytes.substr(0, real_bytes.size() / 2)); }},
      {"a plain packet followed by the real archive",
       [&](const std::string& out) {
         // The plain packet is made in a file of its own, joined with the real bytes and then
         // removed, because the case's directory must hold nothing but the archive.
         store(out + ".plain");
         put(out, read_file(out + ".plain").value_or("") + real_bytes);
         ::unlink((out + ".plain").c_str());
       }},
      {"encrypted to a key of the keyring",
       [&](const std::string& out) {
         // The key has no passphrase, so gpg can open this archive whatever passphrase it is
         // given. A successful exit therefore says nothing about the passphrase.
         gpg({"--encrypt", "--recipient", "user@example.org"}, out);
       }},
      {"encrypted to a key of the keyring and with the passphrase",
       [&](const std::string& out) {
         // Both the key and "right one" open this archive. It must be refused all the same,
         // although the passphrase is correct.
         gpg({"--pinentry-mode", "loopback", on_stdin, "--symmetric", "--encrypt", "--recipient",
              "user@example.org"},
             out, "right one\n");
       }},
  };
  std::vector<std::string> archives;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A directory for each case lets the later check list it and find any intermediate file left
    // beside the archive.
    const std::string dir = work_ / ("case " + std::to_string(i));
    fs::dir_create(dir);
    archives.push_back(dir + "/archive.tar.gpg");
    cases[i].make(archives.back());
    ASSERT_TRUE(exists(archives.back())) << cases[i].what;
  }

  CommandDoubles doubles;
  // tar is wrapped after the archives are made, since making them runs tar too. From here an empty
  // call list means that no case got as far as unpacking.
  wrap_real(doubles, "tar");
  doubles.activate();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string target = work_ / ("target " + std::to_string(i));
    fs::dir_create(target);
    log_.str("");
    EXPECT_EQ(fs::file_decrypt_untar_read(archives[i], "right one"), "");
    EXPECT_FALSE(fs::decrypt_and_untar(archives[i], target + "/out", "right one"));
    EXPECT_TRUE(doubles.calls("tar").empty());
    EXPECT_TRUE(entries(target).empty());
    EXPECT_EQ(entries(fs::file_parent(archives[i]).value_or("")),
              std::vector<std::string>{"archive.tar.gpg"});
    EXPECT_NE(log().find("E: "), std::string::npos) << log();
  }

  // The real archive still decrypts and unpacks.
  EXPECT_EQ(fs::file_decrypt_untar_read(real, "right one"), "private\n");
  const std::string target = work_ / "target real";
  fs::dir_create(target);
  EXPECT_TRUE(fs::decrypt_and_untar(real, target + "/out", "right one"));
  EXPECT_EQ(read_file(target + "/docs/letter.txt").value_or(""), "private\n");
  // One call comes from reading the real archive and one from unpacking it, so the refused cases
  // added none.
  EXPECT_EQ(doubles.calls("tar").size(), 2u);
}

TEST_F(FileArchiveGpgTest, ManipulatedArchiveIsAFailure) {
  // Random bytes do not compress, so a flipped byte in the middle lands in
  // the member's data, which gpg hands on before it finds the damage.
  std::string noise(300000, '\0');
  for (char& c : noise)
    c = static_cast<char>(g_random_int_range(0, 256));
  const std::string source = make_source("noise", noise);
  const std::string archive = work_ / "noise.tar.gpg";
  ASSERT_TRUE(fs::file_tar_encrypt(source, archive, "pass"));
  // Compared as a whole: a mismatch of 300 kB is no message to print.
  ASSERT_TRUE(fs::file_decrypt_untar_read(archive, "pass") == noise);

  std::string bytes = read_file(archive).value_or("");
  // If the noise had been compressed away, the middle of the file might be a header. More than
  // 200000 bytes left of 300000 puts it well inside the data.
  ASSERT_GT(bytes.size(), 200000u);
  // XOR with a value other than zero always changes the byte, whatever it was.
  bytes[bytes.size() / 2] ^= 0x55;
  put(archive, bytes);

  // By the time the damage is found, good bytes have already been passed on. They must be thrown
  // away: the result is empty, not a beginning of the text.
  EXPECT_EQ(fs::file_decrypt_untar_read(archive, "pass").size(), 0u);
  const std::string target = work_ / "target";
  fs::dir_create(target);
  EXPECT_FALSE(fs::decrypt_and_untar(archive, target + "/out", "pass"));
  EXPECT_FALSE(exists(work_ / "noise.tar"));
}

TEST_F(FileArchiveGpgTest, IntermediateArchiveNeverTakesAnExistingName) {
  // A destination without ".gpg": the intermediate may not be the destination.
  const std::string source = make_source("docs", "plain\n");
  const std::string odd = work_ / "box/secret.bin";
  fs::dir_create(work_ / "box");
  ASSERT_TRUE(fs::file_tar_encrypt(source, odd, "pass"));
  // The intermediate archive was neither written over the destination nor left beside it.
  EXPECT_EQ(entries(work_ / "box"), std::vector<std::string>{"secret.bin"});
  EXPECT_EQ(fs::file_decrypt_untar_read(odd, "pass"), "plain\n");
  const std::string unpacked = work_ / "unpacked";
  fs::dir_create(unpacked);
  EXPECT_TRUE(fs::decrypt_and_untar(odd, unpacked + "/x", "pass"));
  EXPECT_EQ(read_file(unpacked + "/docs/letter.txt").value_or(""), "plain\n");
  EXPECT_EQ(entries(work_ / "box"), std::vector<std::string>{"secret.bin"});

  // A file of the intermediate's name beside the archive is the user's.
  put(work_ / "box/secret.tar", "the user's own archive");
  ASSERT_TRUE(fs::file_tar_encrypt(source, work_ / "box/secret.tar.gpg", "pass"));
  EXPECT_EQ(read_file(work_ / "box/secret.tar").value_or(""), "the user's own archive");
  EXPECT_TRUE(fs::decrypt_and_untar(work_ / "box/secret.tar.gpg", unpacked + "/x", "pass"));
  EXPECT_EQ(read_file(work_ / "box/secret.tar").value_or(""), "the user's own archive");
  // Encrypting and decrypting with a file of the intermediate's name present leaves exactly the
  // three files a user would expect.
  EXPECT_EQ(entries(work_ / "box"), (std::vector<std::string>{"secret.bin", "secret.tar", "secret.tar.gpg"}));

  // The source itself has the intermediate's name.
  const std::string plain_tar = work_ / "box/secret.tar";
  // The source is a single file here, and the destination exists from the step above, so it is
  // replaced. The member's contents are the file's text, which is why reading the archive gives
  // that text and not a nested listing.
  ASSERT_TRUE(fs::file_tar_encrypt(plain_tar, work_ / "box/secret.tar.gpg", "pass"));
  EXPECT_EQ(read_file(plain_tar).value_or(""), "the user's own archive");
  EXPECT_EQ(fs::file_decrypt_untar_read(work_ / "box/secret.tar.gpg", "pass"), "the user's own archive");
}

TEST_F(FileArchiveGpgTest, PassphraseWithALineBreakIsRefused) {
  const std::string source = make_source("docs", "plain\n");
  // gpg takes a passphrase from a descriptor up to the first line break. Without the refusal this
  // archive would really be locked with "first line" alone.
  EXPECT_FALSE(fs::file_tar_encrypt(source, work_ / "docs.tar.gpg", "first line\nsecond line"));
  EXPECT_FALSE(exists(work_ / "docs.tar.gpg"));
  EXPECT_NE(log().find("A passphrase cannot contain a line break"), std::string::npos);
  ASSERT_TRUE(fs::file_tar_encrypt(source, work_ / "docs.tar.gpg", "first line"));
  // The archive's passphrase is the first line of the one given here. Passing it on would open the
  // archive with a passphrase that is not its own.
  EXPECT_EQ(fs::file_decrypt_untar_read(work_ / "docs.tar.gpg", "first line\nsecond line"), "");
  // The 12 bytes are "first line" with 10, a NUL and "x". Treated as a C string the value would
  // end after 10 bytes and match the right passphrase.
  EXPECT_FALSE(fs::decrypt_and_untar(work_ / "docs.tar.gpg", work_ / "x", std::string("first line\0x", 12)));
}

TEST_F(FileArchiveTest, Md5OfFilesAndOfWhatCannotBeRead) {
  struct Case {
    std::string contents;
    std::string digest;
  };
  // An empty digest means that the expected value is taken from md5sum below. The last text has
  // 1003 bytes, which makes ten chunks of 100 and a rest of 3, and its NUL would end a
  // string-based reading early.
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(100, 'x'), ""}, // exactly one chunk
      {std::string(1001, 'y') + std::string(1, '\0') + "z", ""},
  };
  for (const Case& c : cases) {
    const std::string path = work_ / "it's $(x)";
    put(path, c.contents);
    std::string expected = c.digest;
    if (expected.empty()) {
      std::string out;
      run({"md5sum", path}, &out);
      // The digest is the first 32 characters of the line. This holds as long as the path has no
      // backslash or line break, for which md5sum puts a backslash in front.
      expected = out.substr(0, 32);
    }
    EXPECT_EQ(fs::hash_md5(path), expected) << c.contents.size();
  }
  log_.str("");
  EXPECT_EQ(fs::hash_md5(work_ / "missing"), "");
  EXPECT_NE(log().find("E: "), std::string::npos);
  EXPECT_NE(log().find(work_ / "missing"), std::string::npos);
  // A directory exists but has no contents to read, so it gives the empty digest just like a
  // missing file.
  EXPECT_EQ(fs::hash_md5(work_.path()), "");
}

TEST_F(FileArchiveTest, ResolveRelativePath) {
  put(work_ / "b c/it's", "x");
  ::symlink((work_ / "b c").c_str(), (work_ / "link").c_str());
  // The link is entered and left again, so the result names the real directory. The next check
  // shows the link replaced by its target.
  EXPECT_EQ(fs::resolve_relative_path(work_ / "link/../b c/it's"), work_ / "b c/it's");
  EXPECT_EQ(fs::resolve_relative_path(work_ / "link/it's"), work_ / "b c/it's");
  // When the last part does not exist, the path comes back as it was given, with the link still in
  // it.
  EXPECT_EQ(fs::resolve_relative_path(work_ / "link/missing"), work_ / "link/missing");
  EXPECT_EQ(fs::resolve_relative_path(work_ / "no/such/dir"), work_ / "no/such/dir");

  // "~" is the home directory, reached here through its parent so that the
  // ".." is resolved without making anything in the home.
  const std::string home = g_get_home_dir();
  // With "/" as the home there would be no parent to go through and no name to come back by.
  if (!g_file_test(home.c_str(), G_FILE_TEST_IS_DIR) || home == "/")
    GTEST_SKIP() << "the home directory " << home << " is no directory of its own";
  const std::string base = fs::file_basename(home);
  EXPECT_EQ(fs::resolve_relative_path("~/../" + base), home);
  // The missing file keeps ".." in the answer, but "~" has already been replaced by the home
  // directory.
  EXPECT_EQ(fs::resolve_relative_path("~/../" + base + "/quorvin-none $(x)"),
            home + "/../" + base + "/quorvin-none $(x)");
  EXPECT_EQ(fs::resolve_relative_path("~"), home);
  // A name directly after "~" is not looked up as a user, and the path stays as it is.
  EXPECT_EQ(fs::resolve_relative_path("~nobody-here/x"), "~nobody-here/x");
}

TEST_F(FileArchiveTest, RsyncFlagsDecideWhatChanges) {
  for (const std::string& name : {std::string("plain"), std::string("it's $(x) --option")}) {
    SCOPED_TRACE(name);
    const std::string source = work_ / (name + " src");
    const std::string dest = work_ / (name + " dst");
    put(source + "/a", "newer a");
    put(source + "/b", "new b");
    put(dest + "/a", "old a");
    put(dest + "/extra", "extra");

    // The third argument allows existing files to be updated and the fourth deletes what the
    // source lacks. With false and true, "a" keeps its old text, "b" arrives and "extra" goes.
    EXPECT_EQ(fs::rsync(source, dest, false, true), 0);
    EXPECT_EQ(read_file(dest + "/a").value_or(""), "old a");
    EXPECT_EQ(read_file(dest + "/b").value_or(""), "new b");
    EXPECT_FALSE(exists(dest + "/extra"));
    // The contents of the source go into the destination, not the source directory itself.
    EXPECT_FALSE(exists(dest + "/" + fs::file_basename(source)));

    // The first run deleted this file, so it is put back to show that the second run leaves it
    // alone.
    put(dest + "/extra", "extra");
    EXPECT_EQ(fs::rsync(source, dest, true, false), 0);
    // rsync compares size and time by default. "newer a" and "old a" differ in length, so the
    // change is seen even when both were written in the same second.
    EXPECT_EQ(read_file(dest + "/a").value_or(""), "newer a");
    EXPECT_TRUE(exists(dest + "/extra"));
  }
  EXPECT_NE(fs::rsync(work_ / "missing", work_ / "plain dst", true, false), 0);

  CommandDoubles doubles;
  // The double is added after the runs with the real rsync. The paths below need not exist,
  // because the arguments alone are checked.
  doubles.add("rsync");
  doubles.activate();
  EXPECT_EQ(fs::rsync("/s/it's", "/d/$(x)", false, true), 0);
  EXPECT_EQ(fs::rsync("/s", "/d", true, false), 0);
  const std::vector<RecordedCall> calls = doubles.calls("rsync");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"-avh", "--ignore-existing", "--delete", "/s/it's//", "/d/$(x)"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-avh", "/s//", "/d"}));
}

TEST_F(FileArchiveTest, HardLinkProbeOnANormalDirectory) {
  const std::string dir = work_ / "it's a $(dir)";
  fs::dir_create(dir);
  // The flag starts as the opposite of the expected answer, so the check passes only if the probe
  // really sets it.
  bool is_readonly = true;
  EXPECT_TRUE(fs::filesystem_supports_hardlinks(dir, is_readonly));
  EXPECT_FALSE(is_readonly);
  EXPECT_TRUE(entries(dir).empty());
  EXPECT_NE(log().find("stdout: 2"), std::string::npos) << log();
}

// Here ln fails in a directory that can be written. The answer must be "no hard links" without the
// directory being called read-only, and the probe's own file must still be removed.
TEST_F(FileArchiveTest, HardLinkProbeWhereLinksFail) {
  CommandDoubles doubles;
  CommandDoubles::Reply refuse;
  refuse.std_err = "ln: failed to create hard link: Operation not permitted\n";
  refuse.exit_code = 1;
  doubles.add("ln", refuse);
  doubles.activate();
  bool is_readonly = true;
  EXPECT_FALSE(fs::filesystem_supports_hardlinks(work_.path(), is_readonly));
  EXPECT_FALSE(is_readonly);
  EXPECT_TRUE(entries(work_.path()).empty());
  ASSERT_EQ(doubles.calls("ln").size(), 1u);
  EXPECT_EQ(doubles.calls("ln")[0].argv.size(), 2u);
}

TEST_F(FileArchiveTest, HardLinkProbeOnAReadOnlyDirectory) {
  // Root writes through permission bits, so it gets a read-only mount.
  const std::string dir = work_ / "read only";
  fs::dir_create(dir);
  // A read-only mount stops root as well, whereas the permission bits used for other users would
  // not.
  const bool mounted = is_root() && ::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
  if (!mounted) {
    if (is_root())
      GTEST_SKIP() << "cannot mount a read-only tmpfs";
    ::chmod(dir.c_str(), 0555);
  }
  bool is_readonly = false;
  EXPECT_FALSE(fs::filesystem_supports_hardlinks(dir, is_readonly));
  EXPECT_TRUE(is_readonly);
  EXPECT_TRUE(entries(dir).empty());
  // The mount or the bits are undone before the test ends, so that the scratch directory can be
  // removed.
  if (mounted)
    ::umount(dir.c_str());
  else
    ::chmod(dir.c_str(), 0755);
}

TEST_F(FileArchiveTest, CountsAndSizes) {
  const std::string tree = work_ / "tree $(x) it's";
  fs::dir_create(tree);
  // An empty directory counts itself.
  EXPECT_EQ(fs::dir_count(tree), 1);
  for (const std::string& name : hostile_names())
    put(tree + "/" + name, "x");
  fs::dir_create(tree + "/sub dir");
  // The two beyond the files are the tree itself and "sub dir".
  EXPECT_EQ(fs::dir_count(tree), static_cast<int64_t>(hostile_names().size()) + 2);

  put(work_ / "three lines", "one\ntwo\nthree\n");
  put(work_ / "no final newline", "one\ntwo");
  // Tools such as wc and du print the name after the number, so a line break or tab in it must not
  // disturb the reading of the number.
  put(work_ / "new\nline\tname", "1\n2\n3\n4\n");
  EXPECT_EQ(fs::file_line_count(work_ / "three lines"), 3);
  // Line ends are counted, not lines of text, so "one\ntwo" gives 1.
  EXPECT_EQ(fs::file_line_count(work_ / "no final newline"), 1);
  EXPECT_EQ(fs::file_line_count(work_ / "new\nline\tname"), 4);

  put(work_ / "2047 bytes", std::string(2047, 'z'));
  put(work_ / "2048 bytes", std::string(2048, 'z'));
  EXPECT_EQ(fs::dir_size(work_ / "2047 bytes"), 2047);
  // The size is divided by 1024 and rounded down: 2047 bytes are 1 KB and 2048 are 2.
  EXPECT_EQ(fs::dir_size_kb(work_ / "2047 bytes"), 1);
  EXPECT_EQ(fs::dir_size_kb(work_ / "2048 bytes"), 2);
  // Just a lower bound is checked, one byte for each file, because the directories may add sizes
  // that depend on the file system.
  EXPECT_GE(fs::dir_size(tree), static_cast<int64_t>(hostile_names().size()));

  // Nothing printed on standard output: a missing path.
  EXPECT_EQ(fs::file_line_count(work_ / "missing"), 0);
  EXPECT_EQ(fs::dir_count(work_ / "missing"), 0);
  EXPECT_EQ(fs::dir_size(work_ / "missing"), 0);
  EXPECT_EQ(fs::dir_size_kb(work_ / "missing"), 0);
}

} // namespace
