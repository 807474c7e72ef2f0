// The donation window on real widgets: its layout, the targets its buttons
// open through the real xdg-open (routed to a recording handler of a private
// XDG data directory), and OK ending the caller's modal run.
#include "Utility/Gtk/DonationWindow.h"
#include "Utility/AppInfo.h"
#include "support/GtkDriver.h"
#include "support/LinkRecorder.h"
#include "support/ScopedTempDir.h"

#include <gmock/gmock.h>

namespace {

using ombrix::DonationWindow;
using namespace quorvin::test;
namespace app_info = ombrix::app_info;

// The link buttons open their targets through generated scripts, written and
// run in a directory of the test's own.
class DonationWindowTest : public GtkTest {
protected:
  // Built before the test body and destroyed after it, so the directory outlasts the windows whose
  // buttons use it.
  ScopedTempDir scripts_;
};

// The tests below address the buttons by position: 0 to 3 are the links, the last one is OK. A
// button added or moved changes what they click.
std::vector<Gtk::Button*> buttons(DonationWindow& window) {
  return find_all<Gtk::Button>(window.button_column());
}

TEST_F(DonationWindowTest, MessageAndFiveButtonsInAColumn) {
  DonationWindow window;
  window.show_all();
  EXPECT_EQ(window.get_title(), "Donate");
  EXPECT_TRUE(window.get_modal());
  EXPECT_TRUE(window.get_deletable());
  EXPECT_FALSE(window.get_skip_taskbar_hint());
  int width = 0, height = 0;
  window.get_default_size(width, height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 20);

  const std::string text = window.message_label().get_text();
  // rfind() with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Did you find this software useful?\n\nYou can buy me a coffee", 0), 0u);
  EXPECT_NE(text.find("Suggestions and feedback are always welcome.\n\nThanks,\n"), std::string::npos);
  // "Thanks,\n" is 8 characters long. The rest of the text is compared whole, so nothing may
  // follow the closing parenthesis.
  EXPECT_EQ(text.substr(text.find("Thanks,\n") + 8),
            std::string(app_info::kAuthorName) + "\n(" + app_info::kAuthorEmail + ")");
  EXPECT_TRUE(window.message_label().get_line_wrap());

  std::vector<std::string> labels;
  for (Gtk::Button* button : buttons(window))
    labels.push_back(button->get_label());
  EXPECT_EQ(labels, (std::vector<std::string>{"   Donate with PayPal   ", "   Donate with Google Wallet   ",
                                              "   Send Email   ", "   Visit Website   ", "   OK   "}));
  EXPECT_EQ(window.button_column().get_spacing(), 6);
  EXPECT_EQ(window.button_column().get_margin_start(), 50);
  EXPECT_EQ(window.button_column().get_margin_end(), 50);
  EXPECT_EQ(window.button_column().get_margin_top(), 20);
  // The dialog's own action area must stay hidden even after show_all(), as the buttons live in
  // the window's column. GTK 3 marks its getter as deprecated, hence the macros around the call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_FALSE(gtk_widget_get_visible(gtk_dialog_get_action_area(window.gobj())));
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_NE(screenshot(window, "donation-window"), "");
}

TEST_F(DonationWindowTest, TargetsOfTheLinkButtons) {
  // The address is put together again from the same constants, so a changed account or host needs
  // no edit here, while a changed parameter does. The blank in the item name must be encoded as
  // %20.
  EXPECT_EQ(DonationWindow::payment_page(),
            std::string("https://") + app_info::kPaymentServiceHost +
                "/cgi-bin/webscr?business=" + app_info::kDonationAccount +
                "&cmd=_xclick&currency_code=USD&amount=10&item_name=Quorvin%20Donation");
  EXPECT_EQ(DonationWindow::mail_help_page(),
            std::string("https://") + app_info::kMailHelpHost + "/mail/answer/3141103?hl=en");
  EXPECT_EQ(DonationWindow::website().rfind("http://", 0), 0u);
}

TEST_F(DonationWindowTest, LinkButtonsOpenTheirTargetsAndKeepTheDialogOpen) {
  QUORVIN_REQUIRE_COMMAND("xdg-open");
  LinkRecorder links;
  DonationWindow window;
  window.show_all();
  auto all = buttons(window);
  ASSERT_EQ(all.size(), 5u);
  // OK, at index 4, is left out because it would end the dialog.
  for (int i = 0; i < 4; ++i)
    all[i]->clicked();
  // A second click on the mail button shows that a link works more than once. It makes five
  // openings from four buttons, so the mail address is expected twice below.
  all[2]->clicked();
  const auto opened = links.wait_for(5);
  ASSERT_EQ(opened.size(), 5u);
  // The opener runs in the background, so the order of arrival is its own.
  EXPECT_THAT(opened, testing::UnorderedElementsAre(
                          DonationWindow::payment_page(), DonationWindow::mail_help_page(),
                          "mailto:" + DonationWindow::mail_address(),
                          "mailto:" + DonationWindow::mail_address(), DonationWindow::website()));
  EXPECT_TRUE(window.get_visible());
}

TEST_F(DonationWindowTest, OkEndsTheModalRun) {
  DonationWindow window;
  window.show_all();
  // run() blocks in its own main loop, so the click has to be scheduled before it. The captured
  // reference stays valid because run() returns before the window goes out of scope.
  run_later(50, [&window] { buttons(window).back()->clicked(); });
  const int response = window.run();
  // GTK gives this value when a dialog is hidden or destroyed during run() without sending a
  // response, so callers cannot tell OK by a response code of its own.
  EXPECT_EQ(response, Gtk::RESPONSE_NONE);
  // The window object is still in scope here, so finding none is the work of the OK click and not
  // of the destructor.
  EXPECT_EQ(find_toplevel<DonationWindow>(), nullptr);
}

TEST_F(DonationWindowTest, TitleBarCloseEndsTheModalRun) {
  DonationWindow window;
  window.show_all();
  // close() takes the path of the title bar's button, a delete event, which GtkDialog turns into a
  // response of its own. That keeps this ending distinct from OK.
  run_later(50, [&window] { window.close(); });
  EXPECT_EQ(window.run(), Gtk::RESPONSE_DELETE_EVENT);
}

} // namespace
