// `make screenshots`: PNGs of every screen the app shows so far, in the light and the dark
// appearance, written to the folder given as the first argument.

#include "Bridge/EngineBridge.h"
#include "Kit/Theme.h"
#include "Shell/MainWindow.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace brisvane;
using brisvane::testsupport::StoreFixture;

namespace {

void shoot(QWidget& window, const QString& folder, const QString& name) {
  window.resize(1280, 800);
  window.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  if (!window.grab().save(path)) std::cerr << "could not write " << path.toStdString() << "\n";
}

} // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString(argv[1]) : QString("screenshots");
  QDir().mkpath(folder);
  for (auto [appearance, suffix] : {std::pair{zarodido::DSAppearance::light, "light"},
                                    std::pair{zarodido::DSAppearance::dark, "dark"}}) {
    Theme::shared().set(appearance, false);
    {
      StoreFixture fixture;
      auto store = fixture.make();
      MainWindow window(*store, *fixture.settings);
      shoot(window, folder, QString("welcome-") + suffix);
      window.setRoute(MainWindow::Route::mail);
      store->open(store->visible().front());
      shoot(window, folder, QString("mail-") + suffix);
      store->move("archive", "Archived");
      shoot(window, folder, QString("toast-") + suffix);
    }
    {
      StoreFixture fixture;
      const auto blocked = std::filesystem::temp_directory_path() / "brisvane-screenshot-blocked";
      { std::ofstream(blocked.string()) << "x"; }
      fixture.environment.options.demo = false;
      fixture.environment.options.dataDir = blocked;
      fixture.environment.makeBridge = [](const LaunchOptions& options) { return EngineBridge::build(options, "send"); };
      auto store = fixture.make();
      MainWindow window(*store, *fixture.settings);
      shoot(window, folder, QString("storage-problem-") + suffix);
      std::filesystem::remove(blocked);
    }
  }
  std::cout << "screenshots written to " << folder.toStdString() << "\n";
  return 0;
}
