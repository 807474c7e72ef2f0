// The desktop entry that starts the tray, and what an installation under a
// prefix puts in place: programs, desktop entry, menu images and icon.
#include "Utility/FileSystem.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

using namespace quorvin::test;
namespace fs = ombrix::file_system;

namespace {

TEST(DesktopEntry, TheSourceEntryIsValidAndStartsTheTray) {
  QUORVIN_REQUIRE_COMMAND("desktop-file-validate");
  const std::string entry = QUORVIN_SOURCE_DIR "/data/quorvin.desktop";
  std::string out, err;
  EXPECT_EQ(run({"desktop-file-validate", entry}, &out, &err), 0) << out << err;
  // An exit status of 0 is not enough, because the validator can print warnings or hints and still
  // succeed; the entry must produce no output at all.
  EXPECT_EQ(out + err, "");
  // An unreadable file becomes empty text, so the searches below fail instead of reading an empty
  // optional.
  const std::string text = read_file(entry).value_or("");
  // The newlines on both sides pin the whole line: "TryExec=quorvin" or "Exec=quorvin --flag"
  // would not match.
  EXPECT_NE(text.find("\nExec=quorvin\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=quorvin\n"), std::string::npos);
}

TEST(DesktopEntry, InstallPutsEverythingUnderThePrefix) {
  QUORVIN_REQUIRE_COMMAND("cmake");
  QUORVIN_REQUIRE_COMMAND("desktop-file-validate");
  ScratchDir prefix;
  std::string out;
  // A failed install ends the test here, since the checks below need the installed tree.
  ASSERT_EQ(run({"cmake", "--install", QUORVIN_BINARY_DIR, "--prefix", prefix.path()}, &out, &out), 0) << out;
  for (const char* file :
       {"bin/quorvin", "bin/quorvin-daemon", "share/applications/quorvin.desktop",
        "share/pixmaps/quorvin.png", "share/pixmaps/quorvin.svg", "share/quorvin/images/disks.svg",
        "share/quorvin/images/disks.png", "share/quorvin/images/locked.png",
        "share/quorvin/images/unlocked.png", "share/quorvin/images/media-optical.png",
        "share/quorvin/images/settings.png", "share/quorvin/images/drive-harddisk.svg",
        "share/quorvin/images/disk-usage-analyzer.svg"}) {
    // A missing file does not stop the loop, so one run names all that are absent.
    EXPECT_TRUE(fs::file_exists(prefix / file)) << file;
  }
  std::string err;
  // Only the exit status counts for the installed copy; its output is not compared.
  EXPECT_EQ(run({"desktop-file-validate", prefix / "share/applications/quorvin.desktop"}, &out, &err), 0)
      << err;
}

} // namespace
