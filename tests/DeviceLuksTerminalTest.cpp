// Opening a LUKS container with the passphrase typed on the terminal: the
// real cryptsetup prompts on a pseudo-terminal, and the watchdog ends the
// program with status 0 when nobody answers within 20 seconds.
//
// The watchdog kills every process named cryptsetup that it can see, so the
// program runs in a PID namespace of its own (with its own /proc), where the
// only cryptsetup is its own: the tests of other executables never lose theirs.
#include "Utility/Device/Device.h"
#include "support/DeviceFixtures.h"
#include "support/ExitWatcher.h"
#include "support/LoopDevice.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>

using namespace quorvin::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kProgram = QUORVIN_BINARY_DIR "/tests/luks_terminal_unlock";

// The program on a pseudo-terminal, its output read from the terminal's
// master side; reaped the moment it ends.
class TerminalChild {
public:
  explicit TerminalChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ > 0)
      exit_.watch(pid_);
  }
  ~TerminalChild() {
    if (pid_ > 0 && !exit_.wait(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      exit_.wait(kEndWait);
    }
    exit_.join();
    if (master_ >= 0)
      ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads until the output holds `text` or the wait runs out.
  bool wait_for_text(const std::string& text, std::chrono::seconds wait) {
    const auto until = Clock::now() + wait;
    while (output_.find(text) == std::string::npos && Clock::now() < until)
      if (!read_some(until))
        break;
    return output_.find(text) != std::string::npos;
  }

  // Waits until the terminal no longer echoes what is typed. cryptsetup
  // writes its prompt first and only then turns echo off, dropping what was
  // typed before: a passphrase typed in between would be lost.
  bool wait_for_echo_off(std::chrono::seconds wait) {
    const auto until = Clock::now() + wait;
    termios modes{};
    while (::tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) != 0 && Clock::now() < until)
      ::usleep(10000);
    return ::tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
  }

  void type(const std::string& text) {
    EXPECT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }

  // Reads the output to its end; the program's raw wait status, or none
  // when it still runs after `wait`.
  std::optional<int> wait_exit(std::chrono::seconds wait) {
    const auto until = Clock::now() + wait;
    while (read_some(until)) {
    }
    return exit_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  }

  const std::string& output() const { return output_; }

private:
  // False at the end of the output (the terminal hangs up) or when time is up.
  bool read_some(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
      return false;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  ExitWatcher exit_;
};

class DeviceLuksTerminalTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_ROOT();
    QUORVIN_REQUIRE_UDEV();
    QUORVIN_REQUIRE_LOOP_DEVICES();
    QUORVIN_REQUIRE_COMMAND("unshare");
    QUORVIN_REQUIRE_COMMAND("cryptsetup");
    std::string why;
    loop_ = make_luks_loop("right passphrase", &why);
    ASSERT_TRUE(loop_) << why;
  }

  // Its own /proc needs a mount namespace of its own; as a slave copy of the
  // machine's, it lets go of what parallel tests unmount below shared mount
  // points meanwhile (a private copy would hold those file systems).
  std::vector<std::string> command() const {
    return {"unshare", "--pid", "--fork", "--mount-proc", "--propagation",
            "slave",   "--",    kProgram, loop_->path()};
  }

  std::unique_ptr<LoopDevice> loop_;
};

// The watchdog's clock starts before cryptsetup, so after the test's start
// and before the prompt: the end comes no sooner than its time after the
// start, and within its time and the killing after the prompt.
TEST_F(DeviceLuksTerminalTest, NobodyAnsweringEndsTheProgramWithStatusZeroAfterTwentySeconds) {
  const std::chrono::seconds prompt_time(ombrix::Device::kTerminalPromptSeconds);
  const auto started = Clock::now();
  TerminalChild child(command());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_text("Enter passphrase", std::chrono::seconds(15))) << child.output();
  const auto prompted = Clock::now();

  const std::optional<int> status = child.wait_exit(prompt_time * 2);
  const auto ended = Clock::now();
  ASSERT_TRUE(status.has_value()) << child.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << child.output();
  EXPECT_GE(ended - started, prompt_time);
  EXPECT_LT(ended - prompted, prompt_time + std::chrono::seconds(6));
  EXPECT_NE(child.output().find("[timeout] Killed process: cryptsetup"), std::string::npos) << child.output();
  EXPECT_NE(child.output().find("[timeout] Exit application"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("returned:"), std::string::npos) << child.output();
}

TEST_F(DeviceLuksTerminalTest, AnAnswerInTimeStopsTheWatchdog) {
  TerminalChild child(command());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_text("Enter passphrase", std::chrono::seconds(15))) << child.output();
  ASSERT_TRUE(child.wait_for_echo_off(std::chrono::seconds(15))) << child.output();
  // Device-mapper is missing: cryptsetup fails, and the call returns.
  child.type("right passphrase\n");
  const std::optional<int> status = child.wait_exit(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value()) << child.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status << "\n" << child.output();
  EXPECT_NE(child.output().find("returned: Failed to unlock device '" + loop_->path() + "'"),
            std::string::npos)
      << child.output();
  EXPECT_EQ(child.output().find("[timeout]"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("right passphrase"), std::string::npos) << "the terminal does not echo it";
}

} // namespace
