// The message dialog, the message box, the error-log box and the small event
// helpers, on real widgets under the test bed's display.
#include "Utility/Gtk/CustomMessageDialog.h"
#include "Utility/Gtk/Dialogs.h"
#include "Utility/Logging.h"
#include "support/GtkDriver.h"
#include "support/KeyboardDisplay.h"
#include "support/MessageBoxes.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/main.h>

#include <utility>

namespace {

using ombrix::CustomMessageDialog;
using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;
namespace logging = ombrix::logging;

// Exercises the message dialog in two ways: as a widget whose label, buttons, icon and sizes are
// read back after construction, and as a modal box answered while the opening call blocks. The
// blocking tests set up the answer first, by a timer or a Return key, because nothing after the
// call runs until the box closes. Timer callbacks find the box among the toplevel windows and hand
// what they saw to the test through captured locals. The error-log tests share one process-wide
// log buffer, so both clear it before they use it. The remaining tests cover event dispatch and
// the busy cursor.
class MessageDialogTest : public GtkTest {};

// Labels come back with their mnemonic underscore, as in "_Ok", and an empty list means the action
// area holds no button.
std::vector<std::string> button_labels(Gtk::Dialog& dialog) {
  std::vector<std::string> labels;
  // GTK 3 marks the action-area getter as deprecated; the macro pair silences that warning for
  // this one call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Gtk::Widget* action_area = Glib::wrap(gtk_dialog_get_action_area(dialog.gobj()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (Gtk::Button* button : find_all<Gtk::Button>(*action_area))
    labels.push_back(button->get_label());
  return labels;
}

std::string lines(int count) {
  std::string body;
  for (int i = 0; i < count; ++i)
    body += "line " + std::to_string(i) + "\n";
  return body;
}

// A screen-wide rule that pads every label at its bottom, for the test's life.
class LabelPadding {
public:
  explicit LabelPadding(int pixels) : provider_(Gtk::CssProvider::create()) {
    provider_->load_from_data("label { padding-bottom: " + std::to_string(pixels) + "px; }");
    // User priority ranks above theme and application rules, so neither can override the padding.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider_,
                                               GTK_STYLE_PROVIDER_PRIORITY_USER);
  }
  // The provider is registered for the whole screen, so without this removal the padding would
  // stay on labels built later in the process.
  ~LabelPadding() { Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider_); }

private:
  // Kept because removal has to name the same provider object that was added.
  Glib::RefPtr<Gtk::CssProvider> provider_;
};

TEST_F(MessageDialogTest, TitleAndBodyAreShownAsTyped) {
  for (const std::string& text : hostile_texts()) {
    CustomMessageDialog dialog(text, "body: " + text, Gtk::MESSAGE_INFO, nullptr, Gtk::BUTTONS_OK);
    EXPECT_EQ(dialog.message_label().get_text(), text + "\n\nbody: " + text) << text;
    // With markup on, get_text() returns the parsed text. The equality above therefore holds only
    // if the dialog escapes its input: a raw "<" would be read as the start of a tag.
    EXPECT_TRUE(dialog.message_label().get_use_markup());
  }
}

TEST_F(MessageDialogTest, ButtonsFollowTheButtonsType) {
  const std::vector<std::pair<Gtk::ButtonsType, std::vector<std::string>>> cases = {
      {Gtk::BUTTONS_OK, {"_Ok"}},
      {Gtk::BUTTONS_OK_CANCEL, {"_Ok", "_Cancel"}},
      {Gtk::BUTTONS_YES_NO, {"_Yes", "_No"}},
      {Gtk::BUTTONS_NONE, {}},
      {Gtk::BUTTONS_CLOSE, {}},
      {Gtk::BUTTONS_CANCEL, {}},
  };
  for (const auto& [buttons, expected] : cases) {
    CustomMessageDialog dialog("Title", "Body", Gtk::MESSAGE_INFO, nullptr, buttons);
    EXPECT_EQ(button_labels(dialog), expected) << int(buttons);
  }
  // The response ids matter as well as the labels, because run() reports the answer through them.
  CustomMessageDialog dialog("Title", "Body", Gtk::MESSAGE_QUESTION, nullptr, Gtk::BUTTONS_YES_NO);
  EXPECT_EQ(dialog.get_response_for_widget(*dialog.yes_button()), Gtk::RESPONSE_YES);
  EXPECT_EQ(dialog.get_response_for_widget(*dialog.no_button()), Gtk::RESPONSE_NO);
  // The accessor of a button that the type does not create gives null; the focus test below relies
  // on this to tell the cases apart.
  EXPECT_EQ(dialog.ok_button(), nullptr);
  EXPECT_EQ(dialog.cancel_button(), nullptr);
}

// A box with an Ok button opens ready for Return; a question opens with no
// answer chosen for the user.
TEST_F(MessageDialogTest, OkIsFocusedAndDefaultWhenTheBoxOpens) {
  for (const Gtk::ButtonsType buttons : {Gtk::BUTTONS_OK, Gtk::BUTTONS_OK_CANCEL, Gtk::BUTTONS_YES_NO}) {
    CustomMessageDialog dialog("Title", "Body", Gtk::MESSAGE_INFO, nullptr, buttons);
    // Focus is settled while the main loop runs, so the loop gets time before the checks.
    settle(50);
    Gtk::Widget* ok = dialog.ok_button();
    // For the yes/no case `ok` is null, so this line then demands that the dialog has no default
    // widget at all.
    EXPECT_EQ(dialog.get_default_widget(), ok) << int(buttons);
    if (ok != nullptr) {
      EXPECT_EQ(dialog.get_focus(), ok) << int(buttons);
      EXPECT_TRUE(ok->has_default()) << int(buttons);
    } else {
      // Focus may rest elsewhere in the dialog; what matters is that neither answer is
      // preselected.
      EXPECT_NE(dialog.get_focus(), dialog.yes_button());
      EXPECT_NE(dialog.get_focus(), dialog.no_button());
    }
  }
}

TEST_F(MessageDialogTest, IconFollowsTheMessageType) {
  const std::vector<std::pair<Gtk::MessageType, std::string>> cases = {
      {Gtk::MESSAGE_WARNING, "gtk-dialog-warning"}, {Gtk::MESSAGE_QUESTION, "gtk-dialog-question"},
      {Gtk::MESSAGE_ERROR, "gtk-dialog-error"},     {Gtk::MESSAGE_INFO, "gtk-dialog-info"},
      {Gtk::MESSAGE_OTHER, "gtk-dialog-info"},
  };
  for (const auto& [type, icon] : cases) {
    CustomMessageDialog dialog("Title", "Body", type, nullptr, Gtk::BUTTONS_OK);
    EXPECT_EQ(stock_of(dialog.message_icon()), icon) << int(type);
  }
}

TEST_F(MessageDialogTest, DialogIsAModalFixedBox) {
  Gtk::Window parent;
  CustomMessageDialog dialog("Title", "Body", Gtk::MESSAGE_INFO, &parent, Gtk::BUTTONS_OK);
  // Nothing here calls show(), so the constructor itself must have made the dialog visible.
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_TRUE(dialog.get_modal());
  EXPECT_EQ(dialog.get_transient_for(), &parent);
  EXPECT_FALSE(dialog.get_resizable());
  EXPECT_FALSE(dialog.get_deletable());
  EXPECT_TRUE(dialog.get_skip_taskbar_hint());
  EXPECT_TRUE(dialog.get_skip_pager_hint());
  EXPECT_EQ(dialog.get_title(), "");
}

TEST_F(MessageDialogTest, ShortBodyIsNotCapped) {
  CustomMessageDialog dialog("Title", lines(3), Gtk::MESSAGE_INFO, nullptr, Gtk::BUTTONS_OK);
  Gtk::PolicyType horizontal, vertical;
  dialog.message_area().get_policy(horizontal, vertical);
  EXPECT_EQ(vertical, Gtk::POLICY_NEVER);
  int width = 0, height = 0;
  dialog.message_area().get_size_request(width, height);
  // GTK reports -1 when no height was requested, so the area follows its label.
  EXPECT_EQ(height, -1);
  EXPECT_EQ(dialog.message_label().get_margin_end(), 0);
}

TEST_F(MessageDialogTest, LongBodyScrollsInsideFourHundredPixels) {
  CustomMessageDialog dialog("Title", lines(120), Gtk::MESSAGE_INFO, nullptr, Gtk::BUTTONS_OK);
  Gtk::PolicyType horizontal, vertical;
  dialog.message_area().get_policy(horizontal, vertical);
  EXPECT_EQ(horizontal, Gtk::POLICY_NEVER);
  EXPECT_EQ(vertical, Gtk::POLICY_AUTOMATIC);
  int width = 0, height = 0;
  dialog.message_area().get_size_request(width, height);
  EXPECT_EQ(height, CustomMessageDialog::kMaxMessageHeight);
  EXPECT_GT(width, 0);
  EXPECT_EQ(dialog.message_label().get_margin_end(), 25);
  // GTK raises this to the smallest size the widgets' requests allow, so the requested height of
  // the message area decides the result.
  dialog.resize(1, 1);
  // The window manager and GTK size the window on their own time.
  settle_until(
      [&] { return dialog.message_area().get_allocated_height() == CustomMessageDialog::kMaxMessageHeight; });
  EXPECT_EQ(dialog.message_area().get_allocated_height(), CustomMessageDialog::kMaxMessageHeight);
  EXPECT_NE(screenshot(dialog, "message-dialog-long"), "");
}

// The cap starts above 400 pixels: a label of exactly 400 keeps its full
// height, one of 401 scrolls. The label is padded to those heights.
TEST_F(MessageDialogTest, CapStartsAboveFourHundredPixels) {
  const std::string body = lines(4);
  int natural = 0;
  {
    // Measures the label without padding. The scope destroys this dialog before the padded ones
    // are built.
    CustomMessageDialog probe("Title", body, Gtk::MESSAGE_INFO, nullptr, Gtk::BUTTONS_OK);
    natural = probe.message_label().get_allocated_height();
  }
  // Together these two bounds keep the padding computed below positive.
  ASSERT_GT(natural, 0);
  ASSERT_LT(natural, CustomMessageDialog::kMaxMessageHeight);
  for (const auto& [extra, capped] : std::vector<std::pair<int, bool>>{{0, false}, {1, true}}) {
    // If the label is naturally 100 pixels high, the passes pad it by 300 and 301 and so reach 400
    // and 401. Declared before the dialog, the rule already applies when the dialog measures
    // itself and outlasts it.
    LabelPadding padding(CustomMessageDialog::kMaxMessageHeight - natural + extra);
    CustomMessageDialog dialog("Title", body, Gtk::MESSAGE_INFO, nullptr, Gtk::BUTTONS_OK);
    // Confirms that the padding gave the intended height; otherwise the policy checks would not be
    // testing the boundary.
    EXPECT_EQ(dialog.message_label().get_allocated_height(), CustomMessageDialog::kMaxMessageHeight + extra);
    Gtk::PolicyType horizontal, vertical;
    dialog.message_area().get_policy(horizontal, vertical);
    EXPECT_EQ(vertical, capped ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER) << extra;
    EXPECT_EQ(dialog.message_label().get_margin_end(), capped ? 25 : 0) << extra;
  }
}

// The box runs modally until it is answered; the error flag picks the icon.
TEST_F(MessageDialogTest, MessageBoxReturnsOnlyAfterItWasAnswered) {
  for (bool is_error : {true, false}) {
    bool answered = false;
    std::string icon;
    std::string text;
    // Queued before the blocking call and fired by the main loop that the modal box runs.
    run_later(100, [&] {
      auto* dialog = find_toplevel<CustomMessageDialog>();
      ASSERT_NE(dialog, nullptr);
      icon = stock_of(dialog->message_icon());
      text = dialog->message_label().get_text();
      if (is_error)
        screenshot(*dialog, "message-box-error");
      answered = true;
      dialog->ok_button()->clicked();
    });
    gtk_helper::gtk_messagebox("Cannot <mount>", "Device /dev/x & 'y'", nullptr, is_error);
    // False here would mean that the call came back without waiting for the click.
    EXPECT_TRUE(answered);
    EXPECT_EQ(icon, is_error ? "gtk-dialog-error" : "gtk-dialog-info");
    EXPECT_EQ(text, "Cannot <mount>\n\nDevice /dev/x & 'y'");
    // The box must be gone once the call returns, or the next pass could find the old one.
    EXPECT_EQ(find_toplevel<CustomMessageDialog>(), nullptr);
  }
}

// Return pressed on the keyboard, as a user presses it, on boxes of a display
// of the test's own.
TEST_F(MessageDialogTest, ReturnClosesAMessageBox) {
  KeyboardDisplay keyboard;
  QUORVIN_SKIP_UNLESS(keyboard.error());
  for (const std::string& text : hostile_texts()) {
    ReturnKeyAnswerer boxes(keyboard);
    gtk_helper::gtk_messagebox(text, "body: " + text, nullptr, true);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{text + "\n\nbody: " + text});
    EXPECT_TRUE(boxes.left_open().empty()) << text;
    EXPECT_EQ(find_toplevel<CustomMessageDialog>(), nullptr);
  }
}

TEST_F(MessageDialogTest, ReturnAnswersOkButNoQuestion) {
  KeyboardDisplay keyboard;
  QUORVIN_SKIP_UNLESS(keyboard.error());
  struct Case {
    Gtk::ButtonsType buttons;
    int response;
    bool left_open;
  };
  // A question has no default button, so Return leaves it open, and it ends with the delete-event
  // response instead of Yes or No.
  const std::vector<Case> cases = {
      {Gtk::BUTTONS_OK, Gtk::RESPONSE_OK, false},
      {Gtk::BUTTONS_OK_CANCEL, Gtk::RESPONSE_OK, false},
      {Gtk::BUTTONS_YES_NO, Gtk::RESPONSE_DELETE_EVENT, true},
  };
  for (const Case& c : cases) {
    ReturnKeyAnswerer boxes(keyboard);
    CustomMessageDialog dialog("Title", "Body", Gtk::MESSAGE_QUESTION, nullptr, c.buttons);
    EXPECT_EQ(dialog.run(), c.response) << int(c.buttons);
    EXPECT_EQ(boxes.boxes().size(), 1u) << int(c.buttons);
    EXPECT_EQ(boxes.left_open().size(), c.left_open ? 1u : 0u) << int(c.buttons);
  }
}

TEST_F(MessageDialogTest, ErrorLogBoxShowsTheCollectedLines) {
  Gtk::Window parent;
  logging::error_log_clear();
  logging::log_error("first <failure>");
  logging::log_error("second failure");
  std::string shown;
  Gtk::Window* transient = nullptr;
  run_later(100, [&] {
    auto* dialog = find_toplevel<CustomMessageDialog>();
    ASSERT_NE(dialog, nullptr);
    shown = dialog->message_label().get_text();
    transient = dialog->get_transient_for();
    dialog->ok_button()->clicked();
  });
  // The false flag leaves the collection running, as the buffer check below shows, so the test
  // switches it off itself at the end.
  gtk_helper::show_err_log(parent, false);
  // The title is "Error", and each logged message is followed by a newline, the last one included.
  EXPECT_EQ(shown, "Error\n\nfirst <failure>\nsecond failure\n");
  EXPECT_EQ(transient, &parent);
  EXPECT_TRUE(logging::error_log_buffer().has_value());
  logging::error_log_disable();
}

TEST_F(MessageDialogTest, EmptyErrorLogShowsNothingButStillEndsTheCollection) {
  Gtk::Window parent;
  bool box_seen = false;
  // Would fire inside a modal run; with nothing to show there is none.
  auto probe = Glib::signal_timeout().connect(
      [&] {
        // Once true, the flag stays true, so a box that appears briefly is still noticed.
        // Returning true keeps the timer repeating.
        box_seen = box_seen || find_toplevel<CustomMessageDialog>() != nullptr;
        return true;
      },
      5);
  logging::error_log_clear();
  gtk_helper::show_err_log(parent, true);
  // Keeps the loop running after the call, so that a box opened late would be seen as well.
  settle(50);
  // The callback refers to locals of this test and must not fire after they are gone.
  probe.disconnect();
  EXPECT_FALSE(box_seen);
  EXPECT_FALSE(logging::error_log_buffer().has_value());
  // The collection has already ended here, so this call has to cope with an absent buffer.
  gtk_helper::show_err_log(parent, true);
  EXPECT_FALSE(logging::error_log_buffer().has_value());
}

TEST_F(MessageDialogTest, DoEventsDispatchesWhatIsPending) {
  int runs = 0;
  Glib::signal_idle().connect_once([&] { ++runs; });
  gtk_helper::gtk_do_events();
  EXPECT_EQ(runs, 1);
  // The idle handler was connected for one run, so a second call finds it gone and must return
  // with the count still at 1.
  gtk_helper::gtk_do_events();
  EXPECT_EQ(runs, 1);
}

TEST_F(MessageDialogTest, BusyCursorOnARealisedWindow) {
  Gtk::Window window;
  window.show();
  // The cursor belongs to the underlying GDK window, which exists once the widget is realised.
  settle(50);
  gtk_helper::gtk_set_busy(true, window);
  GdkCursor* cursor = gdk_window_get_cursor(window.get_window()->gobj());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_WATCH);
  gtk_helper::gtk_set_busy(false, window);
  // Ending the busy state sets an explicit arrow cursor.
  EXPECT_EQ(gdk_cursor_get_cursor_type(gdk_window_get_cursor(window.get_window()->gobj())), GDK_ARROW);

  Gtk::Window unrealised;
  // A window that was never shown has no GDK window to carry a cursor; the call must accept that
  // and not realise it as a side effect.
  gtk_helper::gtk_set_busy(true, unrealised);
  EXPECT_FALSE(unrealised.get_window());
}

} // namespace
