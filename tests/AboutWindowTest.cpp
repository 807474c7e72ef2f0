// The about window: its fifteen GObject properties, the credit rows and
// sections, the two pages and the Credits/Back button, on real widgets.
#include "Utility/Gtk/AboutWindow.h"
#include "Utility/Gtk/WidgetBuilders.h"
#include "support/GtkDriver.h"
#include "support/LinkRecorder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>

namespace {

using ombrix::AboutWindow;
using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;

class AboutWindowTest : public GtkTest {};

// GLib reads the XDG directories once per process, and GTK's start-up reads
// them: the link recorder is put in place before any test starts GTK.
class LinkRecorderEnvironment : public testing::Environment {
public:
  void SetUp() override { recorder = std::make_unique<LinkRecorder>(); }
  // Released here, after the last test, rather than when googletest deletes the environment at
  // exit.
  void TearDown() override { recorder.reset(); }
  std::unique_ptr<LinkRecorder> recorder;
};
// googletest takes ownership, so nothing here deletes the environment. Registering it from a
// static initializer places it before the test run starts.
auto* const links_environment =
    static_cast<LinkRecorderEnvironment*>(testing::AddGlobalTestEnvironment(new LinkRecorderEnvironment));

// One credit row as the reader sees it.
struct Row {
  std::string kind; // "label" or "link"
  std::string text; // the label's markup, the link's text
  std::string uri;

  // Compares all three fields, so an expected row must match in markup and trailing line feeds
  // too.
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.kind << "(" << row.text << ", " << row.uri << ")";
}

// Reads the direct children in their order in the container. get_label gives a label's markup as
// set, tags included; a child that is neither kind is left out and so cannot fail a comparison.
std::vector<Row> rows(AboutWindow& about) {
  std::vector<Row> found;
  for (Gtk::Widget* child : about.credit_lines().get_children()) {
    if (auto* link = dynamic_cast<Gtk::LinkButton*>(child))
      found.push_back({"link", link->get_label(), link->get_uri()});
    else if (auto* label = dynamic_cast<Gtk::Label*>(child))
      found.push_back({"label", label->get_label(), ""});
  }
  return found;
}

Glib::RefPtr<Gdk::Pixbuf> logo(int width, int height) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
  // A new pixbuf's pixels are uninitialized until filled.
  pixbuf->fill(0x3060a0ff);
  return pixbuf;
}

// Looks the properties up in the GObject class. The list order is the id order: index 0,
// "artists", must have id 1 and index 14, "website-label", id 15, so a property added in between
// shifts the later ids and fails here.
TEST_F(AboutWindowTest, FifteenPropertiesWithIdsOneToFifteen) {
  AboutWindow about;
  const std::vector<std::pair<std::string, GType>> expected = {
      {"artists", G_TYPE_STRV},        {"authors", G_TYPE_STRV},     {"contributors", G_TYPE_STRV},
      {"comments", G_TYPE_STRING},     {"copyright", G_TYPE_STRING}, {"documenters", G_TYPE_STRV},
      {"donations", G_TYPE_STRV},      {"license", G_TYPE_STRING},   {"logo", GDK_TYPE_PIXBUF},
      {"program-name", G_TYPE_STRING}, {"translators", G_TYPE_STRV}, {"third-party", G_TYPE_STRV},
      {"version", G_TYPE_STRING},      {"website", G_TYPE_STRING},   {"website-label", G_TYPE_STRING},
  };
  GObjectClass* klass = G_OBJECT_GET_CLASS(about.gobj());
  for (size_t i = 0; i < expected.size(); ++i) {
    GParamSpec* pspec = g_object_class_find_property(klass, expected[i].first.c_str());
    ASSERT_NE(pspec, nullptr) << expected[i].first;
    EXPECT_EQ(pspec->param_id, i + 1) << expected[i].first;
    EXPECT_EQ(pspec->value_type, expected[i].second) << expected[i].first;
    // Masked, so that further flags on the property do not matter.
    EXPECT_EQ(pspec->flags & G_PARAM_READWRITE, G_PARAM_READWRITE) << expected[i].first;
  }
  // Before any setter runs, a string reads as "", a list as empty and the logo as null.
  EXPECT_EQ(about.get_program_name(), "");
  EXPECT_TRUE(about.get_authors().empty());
  EXPECT_FALSE(about.get_logo());
}

// Crosses the two interfaces: values set by GObject name are read through the C++ getters, then
// values set through C++ are read by name. The handler on plain "notify", without a detail, hears
// every property, so each change must add one name.
TEST_F(AboutWindowTest, PropertiesAreReachableByNameAndNotify) {
  AboutWindow about;
  std::vector<std::string> notified;
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(about.gobj(), "notify", G_CALLBACK(+[](GObject*, GParamSpec* pspec, gpointer data) {
                     static_cast<std::vector<std::string>*>(data)->push_back(pspec->name);
                   }),
                   &notified);
  const char* authors[] = {"A:a@example.org", "B", nullptr};
  auto pixbuf = logo(10, 10);
  g_object_set(about.gobj(), "program-name", "Quorvin", "third-party", authors, "website-label", "site",
               "logo", pixbuf->gobj(), nullptr);
  EXPECT_EQ(about.get_program_name(), "Quorvin");
  EXPECT_EQ(about.get_third_party(), (AboutWindow::Lines{"A:a@example.org", "B"}));
  EXPECT_EQ(about.get_website_label(), "site");
  // RefPtr compares the pointers, so this asks for the same pixbuf, not an equal copy.
  EXPECT_EQ(about.get_logo(), pixbuf);

  about.set_version("1.2.3");
  about.set_donations({"X"});
  gchar* version = nullptr;
  gchar** donations = nullptr;
  // g_object_get hands out copies that belong to the caller, hence the g_free and g_strfreev
  // below.
  g_object_get(about.gobj(), "version", &version, "donations", &donations, nullptr);
  EXPECT_STREQ(version, "1.2.3");
  ASSERT_NE(donations, nullptr);
  EXPECT_EQ(g_strv_length(donations), 1u);
  g_free(version);
  g_strfreev(donations);
  // g_object_set queues its notifications and sends them in an order of its own.
  ASSERT_EQ(notified.size(), 6u);
  // Sorts only the four names from g_object_set. The two setter calls came one after the other, so
  // "version" before "donations" is checked as it happened.
  std::sort(notified.begin(), notified.begin() + 4);
  EXPECT_EQ(notified, (std::vector<std::string>{"logo", "program-name", "third-party", "website-label",
                                                "version", "donations"}));
}

TEST_F(AboutWindowTest, CreditRowsByTheirAddress) {
  struct Case {
    std::string line;
    Row row;
  };
  const std::vector<Case> cases = {
      {"Maintainer:dev@example.org\n", {"link", "Maintainer", "mailto:dev@example.org"}},
      {"Tools:downloads\n", {"link", "Tools", "http://downloads"}},
      {"Site:http://quorvin.example.org/a\n", {"link", "Site", "http://quorvin.example.org/a"}},
      {"Secure:https://quorvin.example.org/b\n", {"link", "Secure", "https://quorvin.example.org/b"}},
      {"Mail:mailto:dev@example.org\n", {"link", "Mail", "mailto:dev@example.org"}},
      {"Port:quorvin.example.org:8080/x\n", {"link", "Port", "http://quorvin.example.org:8080/x"}},
      {"Local:localhost:8080\n", {"link", "Local", "http://localhost:8080"}},
      {"Odd name: spaced\n", {"link", "Odd name", "http:// spaced"}},
      {"<b>Plain</b> text without a colon\n", {"label", "<b>Plain</b> text without a colon\n", ""}},
  };
  for (const Case& c : cases) {
    AboutWindow about;
    about.add_line(c.line);
    const auto found = rows(about);
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_EQ(found[0], c.row) << c.line;
  }
  AboutWindow about;
  about.add_line("A line that is long enough to need wrapping in the credits list of the window");
  // Without a colon the line becomes a label, and its wrap mode must break between words.
  auto* label = dynamic_cast<Gtk::Label*>(about.credit_lines().get_children()[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->get_use_markup());
  EXPECT_TRUE(label->get_line_wrap());
  EXPECT_EQ(label->get_line_wrap_mode(), Pango::WRAP_WORD);
  EXPECT_EQ(label->get_valign(), Gtk::ALIGN_START);
}

// Sets the lists in an order unlike the expected one, donations first and authors last. Each
// section is a heading, its entries and a blank row, so seven sections with eight entries give 22
// rows.
TEST_F(AboutWindowTest, SectionsInFixedOrderWhateverTheSettingOrder) {
  AboutWindow about;
  about.set_donations({"Donor"});
  about.set_documenters({"Writer"});
  about.set_translators({"Translator:t@example.org"});
  about.set_artists({"Painter"});
  about.set_third_party({"Tool:tools.example.org"});
  about.set_contributors({"Helper"});
  about.set_authors({"Maintainer:dev@example.org", "Second"});
  about.initialize();
  const std::vector<Row> expected = {
      {"label", "<b>Authors</b>\n", ""},
      {"link", "Maintainer", "mailto:dev@example.org"},
      {"label", "Second\n", ""},
      {"label", "\n", ""},
      {"label", "<b>Contributions</b>\n", ""},
      {"label", "Helper\n", ""},
      {"label", "\n", ""},
      {"label", "<b>Third Party Tools</b>\n", ""},
      {"link", "Tool", "http://tools.example.org"},
      {"label", "\n", ""},
      {"label", "<b>Artists</b>\n", ""},
      {"label", "Painter\n", ""},
      {"label", "\n", ""},
      {"label", "<b>Translators</b>\n", ""},
      {"link", "Translator", "mailto:t@example.org"},
      {"label", "\n", ""},
      {"label", "<b>Documenters</b>\n", ""},
      {"label", "Writer\n", ""},
      {"label", "\n", ""},
      {"label", "<b>Donations</b>\n", ""},
      {"label", "Donor\n", ""},
      {"label", "\n", ""},
  };
  EXPECT_EQ(rows(about), expected);
}

TEST_F(AboutWindowTest, NoCreditsHideTheCreditsButton) {
  AboutWindow about;
  about.set_program_name("Quorvin");
  about.initialize();
  // show_all shows child widgets as well, so the checks after it prove that the Credits button and
  // page stay hidden through it.
  about.show_all();
  settle(50);
  EXPECT_FALSE(about.credits_button().get_visible());
  EXPECT_TRUE(about.close_button().get_visible());
  EXPECT_TRUE(about.logo_page().get_visible());
  EXPECT_FALSE(about.credits_page().get_visible());
}

TEST_F(AboutWindowTest, LogoPageFromTheProperties) {
  AboutWindow about;
  about.set_program_name("Quorvin");
  about.set_version("0.1.0");
  // Comments are markup: the expected text below has lost the tags, so they were parsed.
  about.set_comments("Quorvin for <i>Linux</i>");
  about.set_copyright("Copyright \u00a9 2026 The Quorvin Developers");
  about.set_website("https://quorvin.example.org");
  about.set_website_label("quorvin.example.org");
  // A marker that the loop over the labels below must not find.
  about.set_license("LICENSE-TEXT-NEVER-SHOWN");
  // The package's own logo as built, else any image of another shape.
  const std::string built_logo = std::string(QUORVIN_BINARY_DIR) + "/data/images/disks.png";
  about.set_logo(g_file_test(built_logo.c_str(), G_FILE_TEST_EXISTS)
                     ? Gdk::Pixbuf::create_from_file(built_logo)
                     : logo(300, 200));
  about.set_authors({"The Quorvin Developers:developers@quorvin.example.org"});
  about.initialize();
  about.show_all();
  EXPECT_EQ(about.get_title(), "Quorvin");
  EXPECT_EQ(about.program_name_label().get_label(), "<span size='larger'>Quorvin</span>");
  EXPECT_EQ(about.version_label().get_text(), "v0.1.0");
  EXPECT_EQ(about.comments_label().get_text(), "Quorvin for Linux");
  EXPECT_EQ(about.copyright_label().get_text(), "Copyright \u00a9 2026 The Quorvin Developers");
  EXPECT_EQ(about.website_button().get_uri(), "https://quorvin.example.org");
  EXPECT_EQ(about.website_button().get_label(), "quorvin.example.org");
  auto shown = about.logo_image().get_pixbuf();
  ASSERT_TRUE(shown);
  // The 300 by 200 fallback must also come out 128 by 128, so a logo does not keep its
  // proportions.
  EXPECT_EQ(shown->get_width(), 128);
  EXPECT_EQ(shown->get_height(), 128);
  for (Gtk::Widget* widget : gtk_helper::gtk_container_get_children(about)) {
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) {
      EXPECT_EQ(std::string(label->get_text()).find("LICENSE-TEXT"), std::string::npos);
    }
  }
  int width = 0, height = 0;
  about.get_default_size(width, height);
  EXPECT_EQ(width, 450);
  EXPECT_EQ(height, 400);
  EXPECT_TRUE(about.get_modal());
  EXPECT_TRUE(about.credits_button().get_visible());
  EXPECT_NE(screenshot(about, "about-window"), "");
}

// Two clicks make a full round trip: the one button carries both labels, each with two leading
// spaces, and exactly one page is visible after each click.
TEST_F(AboutWindowTest, CreditsButtonSwitchesPagesBackAndForth) {
  AboutWindow about;
  about.set_program_name("Quorvin");
  about.set_authors({"Maintainer:dev@example.org", "Someone else"});
  about.set_translators({"Traducteur \u00e9t\u00e9"});
  about.initialize();
  about.show_all();
  EXPECT_EQ(about.credits_button().get_label(), "  Credits");

  // clicked() emits the signal before it returns, so the pages can be checked without running the
  // main loop.
  about.credits_button().clicked();
  EXPECT_FALSE(about.logo_page().get_visible());
  EXPECT_TRUE(about.credits_page().get_visible());
  EXPECT_EQ(about.credits_button().get_label(), "  Back");
  EXPECT_NE(screenshot(about, "about-window-credits"), "");

  about.credits_button().clicked();
  EXPECT_TRUE(about.logo_page().get_visible());
  EXPECT_FALSE(about.credits_page().get_visible());
  EXPECT_EQ(about.credits_button().get_label(), "  Credits");
}

// Links go to the desktop's handler for their scheme (here a recorder).
TEST_F(AboutWindowTest, LinksOpenWithTheDesktopHandler) {
  const LinkRecorder& links = *links_environment->recorder;
  AboutWindow about;
  about.set_website("https://quorvin.example.org/site");
  about.set_website_label("site");
  about.set_authors({"Maintainer:dev@example.org", "Tools:tools.example.org"});
  about.initialize();
  about.show_all();
  about.website_button().clicked();
  for (Gtk::LinkButton* link : find_all<Gtk::LinkButton>(about.credit_lines()))
    link->clicked();
  // The launches finish in the main loop.
  for (int i = 0; i < 100 && links.wait_for(0).size() < 3; ++i)
    settle(50);
  // Unordered, because the launches may finish in any order; there must be exactly these three,
  // one from the website button and two from the credit links.
  EXPECT_THAT(links.wait_for(3),
              testing::UnorderedElementsAre("https://quorvin.example.org/site", "mailto:dev@example.org",
                                            "http://tools.example.org"));
}

TEST_F(AboutWindowTest, CloseDestroysTheDialog) {
  AboutWindow about;
  about.initialize();
  about.show_all();
  about.close_button().clicked();
  settle(20);
  // `about` is still in scope, so it is the window that must be gone, not the C++ object.
  EXPECT_EQ(find_toplevel<AboutWindow>(), nullptr);

  // A dialog whose creator keeps no pointer releases itself once closed.
  bool deleted = false;
  // Nothing in the test deletes this object, and it must not be used after the click on its close
  // button.
  auto* detached = new AboutWindow();
  // Runs when the C++ object is destroyed and sets the flag; the null return only satisfies the
  // callback's type.
  detached->add_destroy_notify_callback(&deleted, [](void* flag) {
    *static_cast<bool*>(flag) = true;
    return static_cast<void*>(nullptr);
  });
  detached->delete_when_closed();
  detached->initialize();
  detached->show_all();
  detached->close_button().clicked();
  // Gives the main loop time to carry out a deletion put off until after the click.
  settle(50);
  EXPECT_TRUE(deleted);
}

} // namespace
