// The file and path helpers on real files, links and directories.
#include "Utility/FileSystem.h"
#include "support/CapturedStdout.h"
#include "support/Locales.h"
#include "support/TestBed.h"
#include "support/UnwrittenFifo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace fs = ombrix::file_system;
using namespace quorvin::test;

namespace {

// Rows are written as input, second, expected, so cases for functions with one argument leave the
// middle value empty.
struct PathCase {
  std::string input;
  std::string second; // path_combine only
  std::string expected;
};

TEST(FileSystemPaths, Basename) {
  // Trailing slashes are dropped before the last part is taken, so "a/b//" gives "b". The root has
  // no last part and stays "/".
  const std::vector<PathCase> cases = {
      {"/dev/sda1", "", "sda1"}, {"a/b/", "", "b"},
      {"a/b//", "", "b"},        {"/", "", "/"},
      {"file", "", "file"},      {"/x/it's $(x)", "", "it's $(x)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs::file_basename(c.input), c.expected) << c.input;
}

TEST(FileSystemPaths, Combine) {
  // The slashes that meet at the joint become one, however many there are: "a///" and "///b" give
  // "a/b". An empty side adds no slash, and a slash at the end of the second part is kept.
  const std::vector<PathCase> cases = {
      {"a/", "/b", "a/b"},   {"", "b", "b"},
      {"a", "", "a"},        {"/dev/disk/by-uuid/", "1234-ABCD", "/dev/disk/by-uuid/1234-ABCD"},
      {"/a", "b/", "/a/b/"}, {"a///", "///b", "a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs::path_combine(c.input, c.second), c.expected) << c.input << " + " << c.second;
}

TEST(FileSystemPaths, RemoveTrailingSlashAndParent) {
  // One slash is removed, not the whole run, so "/a/b//" becomes "/a/b/". The root becomes an
  // empty string, which callers must be ready for.
  const std::vector<PathCase> cases = {
      {"/a/b//", "", "/a/b/"}, {"/", "", ""}, {"/a/b", "", "/a/b"}, {"", "", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(fs::remove_trailing_slash(c.input), c.expected) << c.input;
  EXPECT_EQ(fs::file_parent("/a/b/c").value_or("?"), "/a/b");
  EXPECT_EQ(fs::file_parent("/a").value_or("?"), "/");
  // The root has no parent, and the empty optional says so instead of giving "/" again.
  EXPECT_FALSE(fs::file_parent("/").has_value());
}

TEST(FileSystemQuoting, EscapeSingleQuote) {
  // A quote cannot be escaped inside single quotes. Each one therefore closes the string, adds an
  // escaped quote and opens the string again, so one character becomes four.
  EXPECT_EQ(fs::escape_single_quote("it's"), "it'\\''s");
  EXPECT_EQ(fs::escape_single_quote("''"), "'\\'''\\''");
  EXPECT_EQ(fs::shell_quote("a b"), "'a b'");
  // An empty value still gives a pair of quotes; without them the argument would disappear from
  // the command.
  EXPECT_EQ(fs::shell_quote(""), "''");
}

// A directory holding one of each kind of thing a path can name.
class FileSystemTree : public testing::Test {
protected:
  void SetUp() override {
    // The five bytes are what the size test expects.
    write_file(file_, "hello");
    ::mkdir(dir_.c_str(), 0755);
    ::symlink(file_.c_str(), link_to_file_.c_str());
    ::symlink(dir_.c_str(), link_to_dir_.c_str());
    ::symlink((scratch_ / "gone").c_str(), dangling_.c_str());
    ::mkfifo(fifo_.c_str(), 0600);
  }
  ScratchDir scratch_;
  // These paths are built from scratch_, so it has to stay declared before them. The target of the
  // dangling link, "gone", is never made.
  std::string file_ = scratch_ / "file";
  std::string dir_ = scratch_ / "dir";
  std::string link_to_file_ = scratch_ / "link-to-file";
  std::string link_to_dir_ = scratch_ / "link-to-dir";
  std::string dangling_ = scratch_ / "dangling";
  std::string fifo_ = scratch_ / "fifo";
  std::string missing_ = scratch_ / "missing";
};

// GIO counts a dangling link as a name that exists; the file and directory
// tests follow links.
TEST_F(FileSystemTree, ExistenceTests) {
  struct Case {
    std::string path;
    bool file_exists, regular, dir_exists, any;
  };
  const std::vector<Case> cases = {
      {file_, true, true, false, true},         {dir_, false, false, true, true},
      {link_to_file_, true, true, false, true}, {link_to_dir_, false, false, true, true},
      {dangling_, false, false, false, true},   {fifo_, true, false, false, true},
      {missing_, false, false, false, false},   {"file://" + file_, false, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::file_exists(c.path), c.file_exists) << c.path;
    EXPECT_EQ(fs::file_exists_regular(c.path), c.regular) << c.path;
    EXPECT_EQ(fs::dir_exists(c.path), c.dir_exists) << c.path;
    EXPECT_EQ(fs::file_or_dir_exists(c.path), c.any) << c.path;
  }
}

TEST_F(FileSystemTree, SizeOfRegularFilesOnly) {
  write_file(scratch_ / "empty", "");
  // Zero is a real size, so -1 marks what has none. The link gives -1 although its target is a
  // regular file: unlike the existence tests, this helper does not follow links.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {file_, 5}, {scratch_ / "empty", 0}, {link_to_file_, -1}, {dir_, -1}, {missing_, -1}, {fifo_, -1}};
  for (const auto& [path, size] : cases)
    EXPECT_EQ(fs::file_get_size(path), size) << path;
}

TEST_F(FileSystemTree, SymlinkTargetIsTheStoredText) {
  const std::string relative = scratch_ / "by-uuid";
  ::symlink("../../sda1", relative.c_str());
  const std::string hostile = scratch_ / "hostile";
  ::symlink("it's $(x) \"y\"\n", hostile.c_str());
  EXPECT_EQ(fs::file_get_symlink_target(relative).value_or("?"), "../../sda1");
  EXPECT_EQ(fs::file_get_symlink_target(hostile).value_or("?"), "it's $(x) \"y\"\n");
  EXPECT_EQ(fs::file_get_symlink_target(dangling_).value_or("?"), scratch_ / "gone");
  EXPECT_FALSE(fs::file_get_symlink_target(file_).has_value());
  EXPECT_FALSE(fs::file_get_symlink_target(dir_).has_value());
  // There are three outcomes: the stored text for a link, no value for something that is not a
  // link, and an empty string for a missing path.
  EXPECT_EQ(fs::file_get_symlink_target(missing_).value_or("?"), "");
}

TEST_F(FileSystemTree, ModifiedDateInLocalTime) {
  // The pair sets the access and the modification time, with microseconds that must not be lost on
  // the way.
  const timeval times[2] = {{1488722829, 123456}, {1488722829, 123456}};
  ASSERT_EQ(::utimes(file_.c_str(), times), 0);
  ombrix::misc::DateTime date = fs::file_get_modified_date(file_);
  ASSERT_TRUE(date);
  EXPECT_EQ(g_date_time_to_unix(date.get()), 1488722829);
  EXPECT_EQ(g_date_time_get_microsecond(date.get()), 123456);
  // The offset is taken for the same moment and not for today, since daylight saving time can make
  // the two differ.
  ombrix::misc::DateTime expected(g_date_time_new_from_unix_local(1488722829));
  EXPECT_EQ(g_date_time_get_utc_offset(date.get()), g_date_time_get_utc_offset(expected.get()));

  // A missing file gives a valid date, the start of 1970 in UTC, so the caller gets no null
  // pointer.
  ombrix::misc::DateTime epoch = fs::file_get_modified_date(missing_);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(g_date_time_to_unix(epoch.get()), 0);
  EXPECT_EQ(g_date_time_get_utc_offset(epoch.get()), 0);
}

TEST_F(FileSystemTree, DirIsEmpty) {
  const std::string empty = scratch_ / "empty-dir";
  const std::string hidden = scratch_ / "hidden-only";
  ::mkdir(empty.c_str(), 0755);
  ::mkdir(hidden.c_str(), 0755);
  write_file(hidden + "/.hidden", "");
  // A missing directory counts as empty, but a hidden file makes it non-empty. A path that names a
  // file is not an empty directory either.
  const std::vector<std::pair<std::string, bool>> cases = {
      {missing_, true}, {empty, true}, {hidden, false}, {scratch_.path(), false}, {file_, false}};
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(fs::dir_is_empty(path), expected) << path;
}

TEST_F(FileSystemTree, DirListNamesInByteOrder) {
  const std::string dir = scratch_ / "names";
  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> expected = {"B", "a", ".hidden", "_x", "\xc3\xa9t\xc3\xa9"};
  for (const std::string& text : hostile_texts())
    if (text.find('/') == std::string::npos)
      expected.push_back(text);
  for (const std::string& name : expected)
    write_file(dir + "/" + name, "");
  // strcmp compares the bytes as unsigned values, so the expected order does not depend on the
  // locale and names beginning above 0x7F come last.
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  EXPECT_EQ(fs::dir_list_names(dir), expected);
  // "B" is 0x42 and "a" is 0x61. A dictionary order would put them the other way round.
  EXPECT_LT(std::find(expected.begin(), expected.end(), "B"),
            std::find(expected.begin(), expected.end(), "a"));
  EXPECT_TRUE(fs::dir_list_names(missing_).empty());
}

TEST_F(FileSystemTree, CreateAndDeletePrimitives) {
  EXPECT_TRUE(fs::dir_create(file_)); // exists: nothing is made
  EXPECT_TRUE(fs::file_exists_regular(file_));
  const std::string deep = scratch_ / "x/y/z";
  EXPECT_TRUE(fs::dir_create(deep));
  EXPECT_TRUE(fs::dir_exists(deep));

  // The link itself is removed. Its target does not exist, so following it would leave the link in
  // place.
  EXPECT_TRUE(fs::file_delete(dangling_));
  EXPECT_FALSE(g_file_test(dangling_.c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(fs::file_delete(missing_));
  // An empty directory can be deleted this way too, but just one level: "x" still holds "y"
  // afterwards and is refused below.
  EXPECT_TRUE(fs::file_delete(deep));
  EXPECT_FALSE(fs::dir_exists(deep));
  CapturedStdout out;
  EXPECT_FALSE(fs::file_delete(scratch_ / "x")); // still holds y
  EXPECT_NE(out.text().find("E: Failed to delete file: " + scratch_ / "x\n"), std::string::npos)
      << out.text();
}

// Values that must stay one argument of the commands behind these helpers.
class FileSystemHostileNames : public testing::TestWithParam<std::string> {
protected:
  ScratchDir scratch_;
};

// The text names both the directory and the file, so it has to survive twice within one path. A
// "/" in it simply adds levels, and file_write makes the missing ones.
TEST_P(FileSystemHostileNames, WriteReadDeleteChmod) {
  const std::string dir = scratch_ / GetParam();
  const std::string file = dir + "/sub/" + GetParam();
  ASSERT_TRUE(fs::file_write(file, GetParam()));
  EXPECT_EQ(fs::file_read(file).value_or("?"), GetParam());
  EXPECT_EQ(fs::chmod(file, "u+x"), 0);
  EXPECT_TRUE(g_file_test(file.c_str(), G_FILE_TEST_IS_EXECUTABLE));
  // Giving a file to another user needs root. The owner is changed on the directory but checked on
  // a file deep below it, which shows that the change is recursive.
  if (is_root()) {
    EXPECT_TRUE(fs::chown(dir, "nobody", "nogroup"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_NE(info.st_uid, 0u);
  }
  EXPECT_TRUE(fs::dir_delete(dir));
  EXPECT_FALSE(fs::file_or_dir_exists(dir));
  EXPECT_TRUE(fs::dir_delete(dir)); // missing is success
  // Nothing of the value ran as a command.
  EXPECT_FALSE(g_file_test("pwned", G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test("X", G_FILE_TEST_EXISTS));
}

INSTANTIATE_TEST_SUITE_P(Hostile, FileSystemHostileNames, testing::ValuesIn(hostile_texts()));

// The commands see whole values: a path with a NUL byte is refused rather
// than cut short at the byte (which would name its parent here).
TEST(FileSystemCommands, RefuseAValueWithANulByte) {
  ScratchDir scratch;
  const std::string kept = scratch / "kept";
  ASSERT_TRUE(fs::file_write(kept + "/file", "x"));
  // The length is given because the literal would otherwise end at its first byte, the NUL. The 7
  // bytes are the NUL and "/other", and a C string made from the result would name the directory
  // "kept".
  const std::string cut = kept + std::string("\0/other", 7);
  EXPECT_FALSE(fs::dir_delete(cut));
  EXPECT_EQ(fs::chmod(cut, "000"), -1);
  EXPECT_FALSE(fs::chown(cut, "root", "root"));
  EXPECT_TRUE(fs::file_exists_regular(kept + "/file"));
}

TEST(FileSystemChown, RefusedForAMissingPath) {
  ScratchDir scratch;
  EXPECT_FALSE(fs::chown(scratch / "missing", "root", "root"));
  // The path exists here, so the failure comes from the unknown user, whose name also contains
  // quotes.
  EXPECT_FALSE(fs::chown(scratch.path(), "no such user 'x'", "root"));
}

class FileSystemWrite : public testing::Test {
protected:
  ScratchDir scratch_;
  // Neither "a" nor "b" exists at the start, so the first write in each test must make them.
  std::string path_ = scratch_ / "a/b/file.conf";
};

TEST_F(FileSystemWrite, CreatesParentsAndReplacesWholly) {
  // A long text is followed by a short and an empty one, so bytes left from the previous round
  // would show. The text with a NUL has 8 bytes, and the last one must come back without any
  // conversion.
  const std::vector<std::string> contents = {"a long first text\nwith two lines\n", "short", "",
                                             std::string("nul\0byte", 8), "\xff\xfe not UTF-8"};
  for (const std::string& text : contents) {
    ASSERT_TRUE(fs::file_write(path_, text));
    EXPECT_EQ(read_file(path_).value_or("?"), text);
    EXPECT_EQ(fs::file_read(path_).value_or("?"), text);
  }
  // No temporary file is left beside it.
  EXPECT_EQ(fs::dir_list_names(scratch_ / "a/b"), std::vector<std::string>{"file.conf"});
}

TEST_F(FileSystemWrite, NewFileGetsDefaultPermissions) {
  // The mask is set for the whole process and put back right after the write. With 022 the usual
  // 0666 becomes 0644, so a temporary file's stricter 0600 would be noticed.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(fs::file_write(path_, "x"));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The old file is replaced by a new one, never rewritten in place: a reader
// holding the old file still sees the old text, and a link at the path is
// replaced rather than written through.
TEST_F(FileSystemWrite, ReplacesInsteadOfRewriting) {
  ASSERT_TRUE(fs::file_write(path_, "old"));
  const std::string hard_link = scratch_ / "old-copy";
  // The second name keeps the old file reachable after the path has been given a new one.
  ASSERT_EQ(::link(path_.c_str(), hard_link.c_str()), 0);
  ASSERT_TRUE(fs::file_write(path_, "new"));
  EXPECT_EQ(read_file(hard_link).value_or("?"), "old");
  EXPECT_EQ(read_file(path_).value_or("?"), "new");

  const std::string target = scratch_ / "target";
  write_file(target, "target");
  const std::string link = scratch_ / "link";
  ::symlink(target.c_str(), link.c_str());
  ASSERT_TRUE(fs::file_write(link, "replaced"));
  EXPECT_FALSE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(read_file(link).value_or("?"), "replaced");
  EXPECT_EQ(read_file(target).value_or("?"), "target");
}

TEST_F(FileSystemWrite, ReaderNeverSeesAPartialFile) {
  // The texts differ in letter and in length, so a cut or mixed reading equals neither of them.
  const std::string first(200000, 'a');
  const std::string second(100000, 'b');
  ASSERT_TRUE(fs::file_write(path_, first));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto text = read_file(path_);
      // A failed read counts as torn as well: the path must name a whole file at every moment,
      // with no gap between the old and the new one.
      if (!text || (*text != first && *text != second))
        ++torn;
      ++reads;
    }
  });
  // The file starts with the first text, and the even rounds write the second, so each of the 60
  // writes changes the contents.
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(fs::file_write(path_, i % 2 ? first : second));
  // The reader loops until it sees this flag, so the join would never return without it.
  done = true;
  reader.join();
  // With no reading at all, a count of zero torn ones would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(FileSystemWrite, DirectoryAtThePath) {
  const std::string empty = scratch_ / "empty";
  ::mkdir(empty.c_str(), 0755);
  // An empty directory gives way to the file. The full one below is refused, and what it holds
  // stays untouched.
  EXPECT_TRUE(fs::file_write(empty, "now a file"));
  EXPECT_EQ(read_file(empty).value_or("?"), "now a file");

  const std::string full = scratch_ / "full";
  ::mkdir(full.c_str(), 0755);
  write_file(full + "/keep", "keep");
  CapturedStdout out;
  EXPECT_FALSE(fs::file_write(full, "x"));
  EXPECT_NE(out.text().find("E: Failed to write file: " + full + "\n"), std::string::npos) << out.text();
  EXPECT_EQ(read_file(full + "/keep").value_or("?"), "keep");
}

TEST(FileSystemRead, MissingFileLogsTwoLines) {
  ScratchDir scratch;
  const std::string path = scratch / "missing";
  CapturedStdout out;
  EXPECT_FALSE(fs::file_read(path).has_value());
  const std::string text = out.text();
  // The first line gives the system's reason, whose wording is left open here, and the second
  // names the path.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.substr(0, 3), "E: ");
  EXPECT_EQ(text.substr(text.find('\n') + 1), "E: Failed to read file: " + path + "\n");
}

// Read with a bound of 4096 bytes: regular files (links followed) up to the
// bound give their bytes; anything else gives none and two error lines,
// without waiting on what it finds.
TEST(FileSystemReadRegular, OnlyARegularFileUpToTheBound) {
  constexpr int64_t kBound = 4096;
  ScratchDir scratch;
  const std::string regular = scratch / "regular";
  write_file(regular, std::string(kBound, 'r'));
  ASSERT_EQ(::mkdir((scratch / "dir").c_str(), 0755), 0);
  // The FIFOs are kept to the end of the test, where each one is asked whether a reader got stuck.
  // Holding them by pointer keeps them in place while the vector grows.
  std::vector<std::unique_ptr<UnwrittenFifo>> fifos;
  fifos.push_back(std::make_unique<UnwrittenFifo>(scratch / "fifo"));
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::optional<std::string> contents;
    std::string reason; // the first error line's text
  };
  auto text_of = [](const std::string& text) {
    // The text is captured by value, because the parameter is gone by the time the returned
    // function runs.
    return [text](const std::string& p) { write_file(p, text); };
  };
  auto link_to = [](const std::string& target) {
    return [target](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p; };
  };
  // The bound is inclusive: 4096 bytes are read and 4097 are refused. /dev/zero never comes to an
  // end, so it has to be turned away for its type and not for the amount read.
  const std::vector<Case> cases = {
      {"at the bound", text_of(std::string(kBound, 'a')), std::string(kBound, 'a'), ""},
      {"empty", text_of(""), "", ""},
      {"a NUL and 8-bit bytes", text_of(std::string("a\0\xff\n", 4)), std::string("a\0\xff\n", 4), ""},
      {"link to a regular file", link_to(regular), std::string(kBound, 'r'), ""},
      {"one byte above the bound", text_of(std::string(kBound + 1, 'b')), std::nullopt,
       "Larger than 4096 bytes"},
      {"FIFO", [&](const std::string& p) { fifos.push_back(std::make_unique<UnwrittenFifo>(p)); },
       std::nullopt, "Not a regular file"},
      {"link to a FIFO", link_to(scratch / "fifo"), std::nullopt, "Not a regular file"},
      {"link to the zero device", link_to("/dev/zero"), std::nullopt, "Not a regular file"},
      {"directory", link_to(scratch / "dir"), std::nullopt, "Not a regular file"},
      {"dangling link", link_to(scratch / "missing"), std::nullopt, std::strerror(ENOENT)},
  };
  for (const std::string& hostile : hostile_texts()) {
    for (const auto& c : cases) {
      // A "/" in the text makes directories on the way.
      const std::string path = scratch / (hostile + "/" + c.name + " " + hostile);
      ASSERT_TRUE(fs::dir_create(fs::file_parent(path).value_or("")));
      c.make(path);
      CapturedStdout out;
      EXPECT_EQ(fs::file_read_regular(path, kBound), c.contents) << c.name;
      // A successful read prints nothing. A refused one prints the reason and then the path, even
      // when the path contains quotes or line breaks.
      const std::string lines =
          c.contents ? "" : "E: " + c.reason + "\nE: Failed to read file: " + path + "\n";
      EXPECT_EQ(out.text(), lines) << c.name;
      ::unlink(path.c_str());
    }
  }
  for (const auto& fifo : fifos) {
    EXPECT_TRUE(fifo->made());
    EXPECT_FALSE(fifo->had_to_release()) << "a read waited for a FIFO's writer";
  }
}

struct SizeCase {
  uint64_t size;
  bool binary;
  std::string unit;
  bool show_units;
  int decimals;
  std::string expected;
};

TEST(FileSystemFormat, FileSizeInTheCLocale) {
  // With no unit given, a larger one is used only above its own size: 1000 stays in bytes and 1001
  // becomes 1.0 KB. A requested unit follows the same rule, so 5000 with "m" stays in bytes, and
  // so does an unknown unit like "x". The binary flag divides by 1024: 2147483648 is 2.00 GiB.
  const std::vector<SizeCase> cases = {
      {1000, false, "", true, 1, "1000 B"},
      {1001, false, "", true, 1, "1.0 KB"},
      {1500000, false, "", true, 1, "1.5 MB"},
      {0, false, "", true, 1, "0 B"},
      {2147483648ull, true, "", true, 2, "2.00 GiB"},
      {5000, false, "m", true, 1, "5000 B"},
      {2000000000000ull, false, "g", true, 0, "2000 GB"},
      {1500000, false, "", false, 1, "1.5"},
      {1000, false, "", false, 1, "1000"},
      {3000000000000ull, false, "", true, 1, "3.0 TB"},
      {2048, true, "k", true, 1, "2.0 KiB"},
      {5000000, false, "x", true, 1, "5000000 B"},
      {1000000000, false, "g", true, 1, "1000000000 B"},
      {UINT64_MAX, false, "x", true, 0, "18446744073709551615 B"},
  };
  // The name is copied into a string, since a later setlocale call may overwrite the one returned.
  // It is needed to restore the process-wide setting.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "C");
  for (const auto& c : cases)
    EXPECT_EQ(fs::format_file_size(c.size, c.binary, c.unit, c.show_units, c.decimals), c.expected) << c.size;
  std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(FileSystemFormat, LocaleGroupsThousands) {
  QUORVIN_REQUIRE_LOCALE("en_US.UTF-8");
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "en_US.UTF-8");
  // 1234567890 divided by 1000 is 1234567.89, which rounds to one decimal as 1,234,567.9. Plain
  // byte counts are grouped too, as the next check shows.
  EXPECT_EQ(fs::format_file_size(1234567890, false, "k", true, 1), "1,234,567.9 KB");
  EXPECT_EQ(fs::format_file_size(1000, false, "", true, 1), "1,000 B");
  std::setlocale(LC_NUMERIC, old.c_str());
}

} // namespace
