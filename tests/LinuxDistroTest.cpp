// Distribution identity read from fixture trees under tests/fixtures/distro,
// each a root with its own etc/lsb-release and/or etc/os-release.
#include "Utility/LinuxDistro.h"
#include "Utility/FileSystem.h"
#include "support/PidofDouble.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

using ombrix::LinuxDistro;
using namespace quorvin::test;

namespace {

std::string fixture(const std::string& name) {
  return std::string(QUORVIN_TEST_FIXTURES) + "/distro/" + name;
}

struct TreeCase {
  std::string tree;
  std::string dist_id;
  std::string release;
  std::string codename;
  std::string description;
  std::string full_name;
  std::string dist_type;
};

// Names the case by its tree in test names and messages.
void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.tree;
}

class ReleaseFiles : public testing::TestWithParam<TreeCase> {};

TEST_P(ReleaseFiles, FillTheFields) {
  const TreeCase& c = GetParam();
  const LinuxDistro distro = LinuxDistro::get_dist_info(fixture(c.tree));
  EXPECT_EQ(distro.dist_id, c.dist_id);
  EXPECT_EQ(distro.release, c.release);
  EXPECT_EQ(distro.codename, c.codename);
  EXPECT_EQ(distro.description, c.description);
  EXPECT_EQ(distro.full_name(), c.full_name);
  EXPECT_EQ(distro.get_dist_type(), c.dist_type);
}

INSTANTIATE_TEST_SUITE_P(LinuxDistro, ReleaseFiles,
                         testing::Values(
                             // Quoted description loses its quotes.
                             TreeCase{"lsb-only", "Ubuntu", "16.04", "xenial", "Ubuntu 16.04.7 LTS",
                                      "Ubuntu 16.04 (xenial)", "debian"},
                             // os-release has no code name key (VERSION_CODENAME is not read).
                             TreeCase{"os-release-only", "debian", "12", "", "Debian GNU/Linux 12 (bookworm)",
                                      "debian 12", "debian"},
                             // Only the lsb file is read when both exist.
                             TreeCase{"both", "LinuxMint", "21.3", "virginia", "Linux Mint 21.3 Virginia",
                                      "LinuxMint 21.3 (virginia)", ""},
                             // Blanks around key and value, keys in exact case, a later line
                             // replacing an earlier one, a line with two "=" skipped.
                             TreeCase{"tricky", "arch", "second", "", "Arch Linux", "arch second", "arch"}),
                         [](const testing::TestParamInfo<TreeCase>& param) {
                           std::string name = param.param.tree;
                           for (char& c : name)
                             if (c == '-')
                               c = '_';
                           return name;
                         });

// A system tree made by the test: an etc directory with the files given.
class LinuxDistroTree : public testing::Test {
protected:
  void SetUp() override { ombrix::file_system::dir_create(root_ / "etc"); }
  LinuxDistro identity() const { return LinuxDistro::get_dist_info(root_.path()); }
  ScratchDir root_;
};

TEST_F(LinuxDistroTree, WithoutReleaseFilesEverythingStaysEmpty) {
  const LinuxDistro distro = identity();
  EXPECT_EQ(distro.dist_id, "");
  EXPECT_EQ(distro.release, "");
  EXPECT_EQ(distro.codename, "");
  EXPECT_EQ(distro.description, "");
  EXPECT_EQ(distro.full_name(), "");
  EXPECT_EQ(distro.get_dist_type(), "");
}

TEST_F(LinuxDistroTree, UnreadableLsbFileIsNotReplacedByOsRelease) {
  // Something exists at the lsb path but cannot be read as a file.
  ombrix::file_system::dir_create(root_ / "etc/lsb-release");
  write_file(root_ / "etc/os-release", "ID=fedora\n");
  EXPECT_EQ(identity().dist_id, "");
  EXPECT_EQ(identity().full_name(), "");
}

TEST_F(LinuxDistroTree, HostileValuesAreKeptAsText) {
  write_file(root_ / "etc/os-release", "ID=\"it's $(touch X) `id`\"\nVERSION_ID=\"<b>1</b> & \xc3\xa9\"\n");
  EXPECT_EQ(identity().dist_id, "it's $(touch X) `id`");
  EXPECT_EQ(identity().full_name(), "it's $(touch X) `id` <b>1</b> & \xc3\xa9");
}

TEST(LinuxDistroTest, RunningSystemHasAnIdentity) {
  const LinuxDistro distro = LinuxDistro::get_dist_info("/");
  if (!ombrix::file_system::file_exists("/etc/lsb-release") &&
      !ombrix::file_system::file_exists("/etc/os-release"))
    GTEST_SKIP() << "this system has no release file";
  EXPECT_NE(distro.dist_id, "");
  EXPECT_EQ(distro.full_name().rfind(distro.dist_id, 0), 0u);
}

TEST(LinuxDistroTest, FullNameLeavesOutWhatIsMissing) {
  struct Case {
    std::string id, release, codename, full_name;
  };
  const std::vector<Case> cases = {
      {"Ubuntu", "16.04", "xenial", "Ubuntu 16.04 (xenial)"},
      {"Ubuntu", "", "xenial", "Ubuntu (xenial)"},
      {"Ubuntu", "16.04", "", "Ubuntu 16.04"},
      {"Ubuntu", "", "", "Ubuntu"},
      {"", "16.04", "xenial", ""},
  };
  for (const Case& c : cases) {
    LinuxDistro distro;
    distro.dist_id = c.id;
    distro.release = c.release;
    distro.codename = c.codename;
    EXPECT_EQ(distro.full_name(), c.full_name) << c.id << "/" << c.release << "/" << c.codename;
  }
}

TEST(LinuxDistroTest, FamilyTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fedora", "redhat"},
      {"Fedora", ""},
      {"ManjaroLinux", "arch"},
      {"arch", "arch"},
      {"ArchLinuxARM", "arch"},
      {"ubuntu", "debian"},
      {"Ubuntu", "debian"},
      {"kubuntu", "debian"},
      {"Debian", "debian"},
      {"LinuxMint", ""},
      {"opensuse", ""},
      {"", ""},
      // First match wins: arch before debian.
      {"archubuntu", "arch"},
  };
  for (const auto& [id, family] : cases) {
    LinuxDistro distro;
    distro.dist_id = id;
    EXPECT_EQ(distro.get_dist_type(), family) << id;
  }
}

// The probe is the system one: with pidof answering for xfdesktop only, the
// answer is Xfce; with no desktop process, Unknown. pidof is a double, so no
// process of the machine decides.
TEST(LinuxDistroTest, DesktopProbeIsTheSystemProbe) {
  for (const auto& [running, desktop] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"xfdesktop"}, "Xfce"}, {{}, "Unknown"}}) {
    SCOPED_TRACE(desktop);
    CommandDoubles doubles;
    add_pidof_double(doubles, running);
    doubles.activate();
    EXPECT_EQ(LinuxDistro::get_desktop_name(), desktop);
    EXPECT_FALSE(doubles.calls("pidof").empty());
  }
}

} // namespace
