// The smallest gtkmm program that shows one application indicator: the
// target of the panel's own tests and the baseline the tray is measured
// against.
//
//   bare_indicator ID
//
// Its menu has three items:
//   "Rows"   a submenu rebuilt each time the item is activated (a panel's
//            AboutToShow): an insensitive header "Build N", a separator and
//            N rows "Row 1" ... "Row N", N counting the builds from 1
//   "Image"  a row with an icon
//   "Quit"   ends the program with status 0
// Every activation and click is written to standard output as one line
// ("activated Rows", "clicked Row 2", ...).
#include <gtkmm/image.h>
#include <gtkmm/imagemenuitem.h>
#include <gtkmm/main.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <string>

namespace {

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class BareIndicator {
public:
  explicit BareIndicator(const std::string& id) {
    indicator_ = app_indicator_new(id.c_str(), "drive-harddisk", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, id.c_str());

    rows_.set_label("Rows");
    rows_.signal_activate().connect([this] {
      report("activated Rows");
      build_rows();
    });
    build_rows();

    image_.set_label("Image");
    image_.set_image(*Gtk::manage(new Gtk::Image("drive-harddisk", Gtk::ICON_SIZE_MENU)));
    image_.set_always_show_image(true);
    image_.signal_activate().connect([] { report("clicked Image"); });

    quit_.set_label("Quit");
    quit_.signal_activate().connect([] {
      report("clicked Quit");
      Gtk::Main::quit();
    });

    menu_.append(rows_);
    menu_.append(image_);
    menu_.append(quit_);
    menu_.show_all();
    app_indicator_set_menu(indicator_, menu_.gobj());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

private:
  void build_rows() {
    ++builds_;
    auto* submenu = Gtk::manage(new Gtk::Menu());
    auto* header = Gtk::manage(new Gtk::MenuItem("Build " + std::to_string(builds_)));
    header->set_sensitive(false);
    submenu->append(*header);
    submenu->append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
    for (int n = 1; n <= builds_; ++n) {
      const std::string label = "Row " + std::to_string(n);
      auto* row = Gtk::manage(new Gtk::MenuItem(label));
      row->signal_activate().connect([label] { report("clicked " + label); });
      submenu->append(*row);
    }
    submenu->show_all();
    // The menu set before is released by the item itself.
    rows_.set_submenu(*submenu);
  }

  AppIndicator* indicator_ = nullptr;
  Gtk::Menu menu_;
  Gtk::MenuItem rows_;
  Gtk::ImageMenuItem image_;
  Gtk::MenuItem quit_;
  int builds_ = 0;
};

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_indicator ID\n");
    return 2;
  }
  BareIndicator indicator(argv[1]);
  Gtk::Main::run();
  return 0;
}
