// The masked input box, answered from inside its modal run with real key
// events, its buttons and its window's close request.
#include "Utility/Gtk/Dialogs.h"
#include "support/GtkDriver.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>

#include <functional>

namespace {

using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;

// Also the key by which the tests find the open window, so no other window may carry this title
// while a box is running.
constexpr const char* kTitle = "Unlock /dev/sdz1";

class InputBoxTest : public GtkTest {
protected:
  // Runs the box and, from inside its run, `answer` with the dialog and its
  // entry.
  std::optional<std::string> ask(const std::function<void(Gtk::Dialog&, Gtk::Entry&)>& answer,
                                 Gtk::Window* parent = nullptr, bool password = true) {
    // An ASSERT inside the callback leaves only the callback, so this flag carries the outcome to
    // the outer function. It stays false if the dialog or its single entry wasn't found.
    bool reached = false;
    // gtk_inputbox blocks until the box is answered, so the callback has to be queued before that
    // call. It then runs from the box's own main loop.
    run_later(50, [&] {
      auto* dialog = dynamic_cast<Gtk::Dialog*>(find_window(kTitle));
      ASSERT_NE(dialog, nullptr);
      auto entries = find_all<Gtk::Entry>(*dialog);
      ASSERT_EQ(entries.size(), 1u);
      reached = true;
      entries[0]->grab_focus();
      answer(*dialog, *entries[0]);
    });
    auto result = gtk_helper::gtk_inputbox(kTitle, "Passphrase for 'x' & <y>:", parent, password);
    EXPECT_TRUE(reached);
    // The window must be gone by the time the call returns, or the next ask in a loop could find
    // the old dialog under the same title.
    EXPECT_EQ(find_window(kTitle), nullptr);
    return result;
  }
};

TEST_F(InputBoxTest, ReturnAnswersWithTheTypedText) {
  const std::vector<std::string> texts = {"it's",
                                          "say \"hi\"",
                                          "$(touch pwned)",
                                          "<b>bold</b> & co",
                                          "a b  c",
                                          "back\\slash",
                                          "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
                                          "semi;colon|pipe&amp"};
  for (const std::string& text : texts) {
    auto answer = ask([&](Gtk::Dialog&, Gtk::Entry& entry) {
      type_text(entry, text);
      send_key(entry, GDK_KEY_Return);
    });
    ASSERT_TRUE(answer.has_value()) << text;
    EXPECT_EQ(*answer, text);
  }
}

TEST_F(InputBoxTest, KeypadEnterDoesNotAnswer) {
  bool open_after_enter = false;
  auto answer = ask([&](Gtk::Dialog& dialog, Gtk::Entry& entry) {
    type_text(entry, "secret");
    send_key(entry, GDK_KEY_KP_Enter);
    // The check waits for the main loop to handle the keypad key. The "2" typed afterwards shows
    // that the entry still took input, so the final answer is "secret2".
    run_later(100, [&] {
      open_after_enter = dialog.get_visible();
      type_text(entry, "2");
      send_key(entry, GDK_KEY_Return);
    });
  });
  EXPECT_TRUE(open_after_enter);
  EXPECT_EQ(answer, std::optional<std::string>("secret2"));
}

TEST_F(InputBoxTest, CancelGivesNoneEvenAfterTyping) {
  auto answer = ask([](Gtk::Dialog& dialog, Gtk::Entry& entry) {
    type_text(entry, "typed");
    auto* cancel = dynamic_cast<Gtk::Button*>(find_button(dialog, "Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->clicked();
  });
  // Cancel discards the typed text and gives no value. That differs from an empty passphrase
  // confirmed with OK, which comes back as a value holding empty text.
  EXPECT_EQ(answer, std::nullopt);
}

TEST_F(InputBoxTest, OkWithAnEmptyEntryGivesEmptyText) {
  auto answer = ask([](Gtk::Dialog& dialog, Gtk::Entry&) {
    auto* ok = dynamic_cast<Gtk::Button*>(find_button(dialog, "OK"));
    ASSERT_NE(ok, nullptr);
    ok->clicked();
  });
  EXPECT_EQ(answer, std::optional<std::string>(""));
}

TEST_F(InputBoxTest, ClosingTheWindowGivesTheTextSoFar) {
  auto answer = ask([](Gtk::Dialog& dialog, Gtk::Entry& entry) {
    type_text(entry, "half");
    dialog.close();
  });
  // A close request isn't treated like Cancel: the caller receives "half" as if it had been
  // confirmed.
  EXPECT_EQ(answer, std::optional<std::string>("half"));
}

TEST_F(InputBoxTest, MaskedOnlyForPasswords) {
  for (bool password : {true, false}) {
    // Starts as the opposite of the expected value, so the check fails if the callback never reads
    // the entry.
    bool visible = password;
    auto answer = ask(
        [&](Gtk::Dialog& dialog, Gtk::Entry& entry) {
          visible = entry.get_visibility();
          type_text(entry, "shown?");
          if (password)
            screenshot(dialog, "input-box");
          send_key(entry, GDK_KEY_Return);
        },
        nullptr, password);
    EXPECT_EQ(visible, !password);
    EXPECT_EQ(answer, std::optional<std::string>("shown?"));
  }
}

TEST_F(InputBoxTest, ModalWithAndWithoutParent) {
  Gtk::Window parent;
  for (Gtk::Window* given : {static_cast<Gtk::Window*>(nullptr), &parent}) {
    bool modal = false;
    // Starts as the parent so that the round without one has to overwrite it with null. The width
    // likewise starts at 0, and the height is read only because the call returns both.
    Gtk::Window* transient = &parent;
    int width = 0;
    ask(
        [&](Gtk::Dialog& dialog, Gtk::Entry& entry) {
          modal = dialog.get_modal();
          transient = dialog.get_transient_for();
          int height = 0;
          dialog.get_default_size(width, height);
          send_key(entry, GDK_KEY_Return);
        },
        given);
    EXPECT_TRUE(modal);
    EXPECT_EQ(transient, given);
    EXPECT_EQ(width, 300);
  }
}

} // namespace
