// Icon lookup (theme first, then the fallback file), the application icon,
// scoped CSS and striped rows, with a private icon theme in a scratch
// directory and the fallback files below a scratch data directory; and the
// images the package installs.
#include "Utility/Gtk/Icons.h"
#include "Utility/Gtk/Styles.h"
#include "Utility/Logging.h"
#include "support/GtkDriver.h"

#include <gtkmm/box.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/cellrenderertoggle.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/label.h>

#include <memory>

namespace {

using namespace quorvin::test;
namespace gtk_helper = ombrix::gtk_helper;
namespace logging = ombrix::logging;

// Writes a PNG of one colour and the given shape.
void write_png(const std::string& path, int width, int height, guint32 rgba) {
  // The alpha channel is asked for so that each pixel takes four bytes, the layout that
  // first_pixel reads back.
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
  pixbuf->fill(rgba);
  pixbuf->save(path, "png");
}

// Packs the bytes in red, green, blue, alpha order, the same layout that Pixbuf::fill takes, so
// the result compares directly with the colour constants. The pixbuf must be non-null and have an
// alpha channel.
guint32 first_pixel(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  const guint8* p = pixbuf->get_pixels();
  return (guint32(p[0]) << 24) | (guint32(p[1]) << 16) | (guint32(p[2]) << 8) | p[3];
}

// The two colours tell which source an icon came from: a theme hit is red and a fallback file is
// blue.
constexpr guint32 kThemeColor = 0xff0000ff;
constexpr guint32 kFileColor = 0x0000ffff;

class IconsTest : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skipped base setup leaves the members below unset. TearDown still runs in that case, which
    // is why it tests theme_ and saved_root_ before restoring anything.
    if (IsSkipped())
      return;
    // The default theme and the icon root are shared by the whole process, so their old values are
    // kept for TearDown. Otherwise later tests would look in a deleted scratch directory.
    theme_ = Gtk::IconTheme::get_default();
    saved_search_path_ = theme_->get_search_path();
    const std::string icons = scratch_ / "icons";
    const std::string hicolor = icons + "/hicolor";
    g_mkdir_with_parents((hicolor + "/48x48/apps").c_str(), 0755);
    // The theme offers its one icon at a fixed 48 pixels, a size that no test asks for, so a
    // correct size in the result comes from scaling.
    write_file(hicolor + "/index.theme", "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                                         "[48x48/apps]\nSize=48\nType=Fixed\n");
    write_png(hicolor + "/48x48/apps/quorvin-test-disk.png", 48, 48, kThemeColor);
    // The path is replaced rather than extended, so the icon directories of the machine can't
    // answer a lookup that is meant to miss.
    theme_->set_search_path({Glib::ustring(icons)});
    theme_->rescan_if_needed();

    data_ = scratch_ / "share";
    g_mkdir_with_parents((data_ + "/quorvin/images").c_str(), 0755);
    g_mkdir_with_parents((data_ + "/pixmaps").c_str(), 0755);
    saved_root_ = gtk_helper::shared_icon_root();
    gtk_helper::set_shared_icon_root(data_);
    // Cleared last, so that logged() starts empty and each test can compare the whole log with
    // what it caused.
    logging::error_log_clear();
  }

  void TearDown() override {
    if (theme_)
      theme_->set_search_path(saved_search_path_);
    if (!saved_root_.empty())
      gtk_helper::set_shared_icon_root(saved_root_);
    logging::error_log_disable();
  }

  std::string logged() const { return logging::error_log_buffer().value_or(""); }

  ScratchDir scratch_;
  Glib::RefPtr<Gtk::IconTheme> theme_;
  std::vector<Glib::ustring> saved_search_path_;
  std::string saved_root_;
  std::string data_;
};

TEST_F(IconsTest, ThemeIconIsScaledToExactlyTheSize) {
  // The file exists too and differs in colour and shape, so using it by mistake would fail both
  // the size and the colour checks.
  write_png(data_ + "/quorvin/images/disk.png", 64, 32, kFileColor);
  for (int size : {16, 24, 128}) {
    std::unique_ptr<Gtk::Image> image(
        gtk_helper::get_shared_icon("quorvin-test-disk", "disk.png", size, "quorvin/images"));
    ASSERT_NE(image, nullptr);
    auto pixbuf = image->get_pixbuf();
    EXPECT_EQ(pixbuf->get_width(), size);
    EXPECT_EQ(pixbuf->get_height(), size);
    EXPECT_EQ(first_pixel(pixbuf), kThemeColor) << "the theme comes first";
  }
  EXPECT_EQ(logged(), "");
}

TEST_F(IconsTest, FallbackFileKeepsItsAspectRatio) {
  struct Case {
    std::string icon_name;
    int file_width, file_height, size, width, height;
  };
  // The longer side is scaled to the size and the other follows: 64x32 at 16 gives 16x8, and 20x40
  // at 30 gives 15x30. Files smaller than the size are enlarged, as 10x10 becomes 40x40.
  const std::vector<Case> cases = {
      {"quorvin-test-absent", 64, 32, 16, 16, 8},
      {"", 20, 40, 30, 15, 30},
      {"", 10, 10, 40, 40, 40},
  };
  for (const Case& c : cases) {
    write_png(data_ + "/quorvin/images/shape.png", c.file_width, c.file_height, kFileColor);
    auto pixbuf = gtk_helper::get_shared_icon_pixbuf(c.icon_name, "shape.png", c.size, "quorvin/images");
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(pixbuf->get_width(), c.width);
    EXPECT_EQ(pixbuf->get_height(), c.height);
    EXPECT_EQ(first_pixel(pixbuf), kFileColor);
  }
  EXPECT_EQ(logged(), "");
}

TEST_F(IconsTest, NeitherSourceGivesNullAndTwoLogLines) {
  const std::string path = data_ + "/quorvin/images/absent.png";
  EXPECT_EQ(gtk_helper::get_shared_icon("quorvin-test-absent", "absent.png", 16, "quorvin/images"), nullptr);
  const std::string lines = logged();
  EXPECT_NE(lines.find(path), std::string::npos) << lines;
  // The leading newline in the searched text proves that this message starts a line of its own,
  // after the line about the file that failed to load.
  EXPECT_NE(lines.find("\nMissing Icon: 'quorvin-test-absent', '" + path + "'\n"), std::string::npos)
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;

  EXPECT_FALSE(gtk_helper::get_shared_icon_pixbuf("quorvin-test-absent", "absent.png", 16, "quorvin/images"));
  EXPECT_FALSE(gtk_helper::get_app_icon(16, ".png"));
  EXPECT_NE(logged().find("Missing Icon: 'quorvin', '" + data_ + "/pixmaps/quorvin.png'"), std::string::npos);
}

TEST_F(IconsTest, EmptyFileNameLeavesTheThemeAlone) {
  EXPECT_TRUE(gtk_helper::get_shared_icon_pixbuf("quorvin-test-disk", "", 16, "quorvin/images"));
  EXPECT_EQ(logged(), "");
  // With a theme miss the directory itself is tried as the file, and fails.
  EXPECT_FALSE(gtk_helper::get_shared_icon_pixbuf("quorvin-test-absent", "", 16, "quorvin/images"));
  EXPECT_NE(logged().find("Missing Icon: 'quorvin-test-absent', '" + data_ + "/quorvin/images/'"),
            std::string::npos)
      << logged();
}

TEST_F(IconsTest, AppIconComesFromPixmapsInTheAskedFormat) {
  write_png(data_ + "/pixmaps/quorvin.png", 32, 32, kFileColor);
  auto png = gtk_helper::get_app_icon(16, ".png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_width(), 16);
  // Only the PNG exists, and asking for SVG gives null: the format is part of the file name, with
  // no second try in another format.
  EXPECT_FALSE(gtk_helper::get_app_icon(16, ".svg"));
}

TEST_F(IconsTest, NothingIsCached) {
  const std::string path = data_ + "/quorvin/images/changing.png";
  write_png(path, 16, 16, kFileColor);
  // Both reads use the same path and size, so a cache keyed on either would return the first
  // colour again after the file is rewritten.
  EXPECT_EQ(first_pixel(gtk_helper::get_shared_icon_pixbuf("", "changing.png", 16, "quorvin/images")),
            kFileColor);
  write_png(path, 16, 16, kThemeColor);
  EXPECT_EQ(first_pixel(gtk_helper::get_shared_icon_pixbuf("", "changing.png", 16, "quorvin/images")),
            kThemeColor);
}

// What `cmake --install` puts in place serves every image the tray and the
// windows ask for.
TEST_F(IconsTest, InstalledImagesAllLoad) {
  QUORVIN_REQUIRE_COMMAND("cmake");
  ScratchDir prefix;
  ASSERT_EQ(
      run({"cmake", "--install", QUORVIN_BINARY_DIR, "--prefix", prefix.path(), "--component", "images"}), 0);
  // Points the lookup at the installed tree in place of the scratch data directory. TearDown
  // restores the root saved in SetUp, not this one.
  gtk_helper::set_shared_icon_root(prefix / "share");
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL, 8);
  box.property_margin() = 8;
  window.add(box);
  for (const char* file : {"disks.png", "disks.svg", "locked.png", "unlocked.png", "drive-harddisk.svg",
                           "media-optical.png", "disk-usage-analyzer.svg", "settings.png"}) {
    // 16 pixels in menus, 128 for the logo; 64 only to fit the screenshot.
    for (int size : {16, 64, 128}) {
      auto* image = gtk_helper::get_shared_icon("", file, size, "quorvin/images");
      ASSERT_NE(image, nullptr) << file;
      EXPECT_EQ(image->get_pixbuf()->get_width(), size) << file;
      // The fallback keeps the aspect ratio, so width and height can both equal the size only if
      // the installed image is square.
      EXPECT_EQ(image->get_pixbuf()->get_height(), size) << file;
      // The caller owns the returned image. The large one is never put in a container and has to
      // be deleted here; the others pass to the box through manage.
      if (size == 128)
        delete image;
      else
        box.add(*Gtk::manage(image));
    }
  }
  for (const char* format : {".png", ".svg"}) {
    auto icon = gtk_helper::get_app_icon(64, format);
    ASSERT_TRUE(icon) << format;
    box.add(*Gtk::manage(new Gtk::Image(icon)));
  }
  EXPECT_EQ(logged(), "");
  window.show_all();
  EXPECT_NE(screenshot(window, "installed-images"), "");
}

TEST_F(IconsTest, EachCssCallStylesOnlyItsOwnWidgets) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Label first("first"), second("second"), untouched("untouched");
  box.add(first);
  box.add(second);
  box.add(untouched);
  window.add(box);
  window.show_all();
  const Gdk::RGBA before = untouched.get_style_context()->get_color();

  const std::string first_class = gtk_helper::gtk_apply_css({&first}, "color: rgb(255,0,0);");
  const std::string second_class = gtk_helper::gtk_apply_css({&second}, "color: rgb(0,0,255);");
  ASSERT_EQ(first_class.rfind("style_", 0), 0u);
  // The number follows the six characters of "style_". Only its step is checked, because earlier
  // calls in the same process may already have advanced the counter.
  const int n = std::stoi(first_class.substr(6));
  EXPECT_EQ(second_class, "style_" + std::to_string(n + 1));
  EXPECT_TRUE(first.get_style_context()->has_class(first_class));
  EXPECT_FALSE(first.get_style_context()->has_class(second_class));

  EXPECT_EQ(first.get_style_context()->get_color(), Gdk::RGBA("rgb(255,0,0)"));
  EXPECT_EQ(second.get_style_context()->get_color(), Gdk::RGBA("rgb(0,0,255)"));
  EXPECT_EQ(untouched.get_style_context()->get_color(), before);
}

TEST_F(IconsTest, BadCssOnlyWarns) {
  Gtk::Label label("x");
  const std::string style_class = gtk_helper::gtk_apply_css({&label}, "color: ; }{ nonsense");
  // The class is added and returned even though the rule can't be parsed, so callers get a usable
  // name and no exception.
  EXPECT_TRUE(label.get_style_context()->has_class(style_class));
}

TEST_F(IconsTest, StripedRowsColourTextAndPixbufCellsOnly) {
  Gtk::CellRendererText text;
  Gtk::CellRendererPixbuf pixbuf;
  Gtk::CellRendererToggle toggle;
  // The same cells are used for both rounds, so the even colour has to overwrite the odd one. Text
  // cells are coloured through their own background and pixbuf cells through the cell background,
  // while the toggle's is never set.
  for (bool odd : {true, false}) {
    const Gdk::RGBA expected(odd ? "#ddeeff" : "rgb(250,250,250)");
    for (Gtk::CellRenderer* cell : std::vector<Gtk::CellRenderer*>{&text, &pixbuf, &toggle})
      gtk_helper::gtk_stripe_row(*cell, odd, "#ddeeff", "rgb(250,250,250)");
    EXPECT_EQ(text.property_background_rgba().get_value(), expected);
    EXPECT_EQ(pixbuf.property_cell_background_rgba().get_value(), expected);
    EXPECT_FALSE(toggle.property_cell_background_set().get_value());
  }
}

} // namespace
