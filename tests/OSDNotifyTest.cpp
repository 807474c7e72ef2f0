// Notifications through the real notify-send and the real notification
// daemon of the test bed, read back from the session bus: what the daemon is
// asked to show, argument by argument. The rate limit runs on a clock the
// test moves.
#include "Utility/OSDNotify.h"
#include "support/BarePath.h"
#include "support/CommandDoubles.h"
#include "support/NotificationMonitor.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>

namespace {

using namespace quorvin::test;
using ombrix::OSDNotify;

constexpr int64_t kSecond = 1000000;

class OSDNotifyTest : public testing::Test {
protected:
  void SetUp() override {
    QUORVIN_REQUIRE_NOTIFICATIONS();
    QUORVIN_REQUIRE_COMMAND("notify-send");
    close_all_notifications();
    monitor_ = std::make_unique<NotificationMonitor>();
    ASSERT_EQ(monitor_->error(), "");
  }
  void TearDown() override {
    OSDNotify::set_clock(nullptr);
    if (monitor_)
      close_all_notifications();
  }

  // From here on the rate limit reads `fake_now_`, which starts far beyond
  // any sending an earlier test of this process made.
  void use_fake_clock() {
    static int64_t epoch = 0; // each test's clock starts a million seconds after the last one's
    epoch += 1000000 * kSecond;
    fake_now_ = epoch + g_get_monotonic_time();
    OSDNotify::set_clock([this] { return fake_now_; });
  }
  // Short-lived, so that the daemon's limit on notifications shown at once
  // is never reached by a whole run of this executable.
  int send(const std::string& title, const std::string& message = "body",
           const std::string& urgency = "normal", const std::string& type = "info", int duration_ms = 100) {
    return OSDNotify::notify_send(title, message, duration_ms, urgency, type);
  }

  std::unique_ptr<NotificationMonitor> monitor_;
  int64_t fake_now_ = 0;
};

// First in this file: in a run of the whole executable it is the first
// notification of the process, on the real clock.
TEST_F(OSDNotifyTest, FirstNotificationIsSentAsGiven) {
  EXPECT_EQ(send("Unlocked /dev/sdb1", "/dev/mapper/sdb1_crypt", "normal", "info", 2000), 0);
  const auto sent = monitor_->wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Unlocked /dev/sdb1");
  EXPECT_EQ(sent[0].body, "/dev/mapper/sdb1_crypt");
  EXPECT_EQ(sent[0].icon, "gtk-dialog-info");
  EXPECT_EQ(sent[0].timeout_ms, 2000);
  EXPECT_EQ(sent[0].urgency, std::optional<uint8_t>(1));
  EXPECT_EQ(send("too soon"), 0) << "dropped on the real clock too";
  EXPECT_EQ(monitor_->wait_for(2, 300).size(), 1u);
}

// Requests at these offsets (seconds after the first sending at 0): sent
// only when more than 3 whole seconds passed since the last one sent; a
// dropped request does not restart the count.
TEST_F(OSDNotifyTest, RateLimitCountsWholeSecondsSinceTheLastSending) {
  use_fake_clock();
  struct Step {
    double at_seconds;
    bool sent;
  };
  const std::vector<Step> steps = {{0, true},     {3.9, false}, {4.0, true},  {6.0, false},
                                   {7.99, false}, {9.0, true},  {9.5, false}, {13.0, true}};
  const int64_t start = fake_now_;
  std::vector<std::string> expected;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].at_seconds);
    fake_now_ = start + static_cast<int64_t>(steps[i].at_seconds * kSecond);
    const std::string title = "step " + std::to_string(i);
    EXPECT_EQ(send(title), 0) << "sent and dropped requests both answer 0";
    if (steps[i].sent)
      expected.push_back(title);
  }
  const auto sent = monitor_->wait_for(expected.size());
  ASSERT_EQ(monitor_->wait_for(expected.size() + 1, 300).size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(sent[i].summary, expected[i]);
}

TEST_F(OSDNotifyTest, DialogTypesGiveIconsAndUrgenciesArrive) {
  use_fake_clock();
  struct Case {
    std::string type;
    std::string urgency;
    std::string icon;
    uint8_t urgency_level;
  };
  const std::vector<Case> cases = {
      {"error", "critical", "gtk-dialog-error", 2}, {"warning", "low", "gtk-dialog-warning", 0},
      {"info", "normal", "gtk-dialog-info", 1},     {"question", "normal", "gtk-dialog-info", 1},
      {"", "normal", "gtk-dialog-info", 1},         {"Error", "normal", "gtk-dialog-info", 1}};
  for (const Case& c : cases) {
    fake_now_ += 10 * kSecond;
    EXPECT_EQ(send("type " + c.type, "body", c.urgency, c.type), 0);
  }
  const auto sent = monitor_->wait_for(cases.size());
  ASSERT_EQ(sent.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(sent[i].icon, cases[i].icon);
    EXPECT_EQ(sent[i].urgency, std::optional<uint8_t>(cases[i].urgency_level));
  }
}

TEST_F(OSDNotifyTest, HostileTitlesAndBodiesArriveIntact) {
  use_fake_clock();
  ScratchDir cwd("quorvin-notify");
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  const auto& texts = hostile_texts();
  for (const std::string& text : texts) {
    fake_now_ += 10 * kSecond;
    EXPECT_EQ(send(text, text + " body"), 0) << text;
  }
  const auto sent = monitor_->wait_for(texts.size());
  ASSERT_EQ(sent.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(sent[i].summary, texts[i]);
    EXPECT_EQ(sent[i].body, texts[i] + " body");
  }
  EXPECT_FALSE(g_file_test((cwd / "pwned").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((cwd / "X").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(OSDNotifyTest, FailedRunsGiveTheirStatusAndStillCount) {
  use_fake_clock();
  CommandDoubles doubles;
  doubles.add("notify-send", {"", "no daemon\n", 3});
  doubles.activate();
  EXPECT_EQ(send("fails"), 3 * 256);
  fake_now_ += 2 * kSecond;
  EXPECT_EQ(send("dropped"), 0);
  EXPECT_EQ(doubles.calls("notify-send").size(), 1u);
  fake_now_ += 5 * kSecond;
  EXPECT_EQ(send("-t"), 3 * 256);
  const auto calls = doubles.calls("notify-send");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-t", "100", "-u", "normal", "-i", "gtk-dialog-info",
                                                     "--", "-t", "body"}));
}

TEST_F(OSDNotifyTest, WithoutNotifySend) {
  EXPECT_TRUE(OSDNotify::is_supported());
  use_fake_clock();
  BarePath path;
  EXPECT_FALSE(OSDNotify::is_supported());
  int status = 0;
  const std::string out = stdout_of([&] { status = send("nowhere"); });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out.rfind("E: ", 0), 0u) << out;
  fake_now_ += kSecond;
  EXPECT_EQ(send("still counted"), 0) << "a run that could not start counts as a sending";
}

} // namespace
