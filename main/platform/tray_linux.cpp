// The main menu on X11 desktops: a tray icon whose menu holds the application's items.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "autostart.h"
#include "desktop.h"
#include "platform.h"

namespace meadow::desktop {

bool shortcutsInMainMenu() { return false; }

bool startsAtLogin() {
  const auto path = autostartPath();
  return path && autostartEnabled(*path);
}

wanderkin::Status setStartsAtLogin(bool on) {
  const auto path = autostartPath();
  if (!path) return wanderkin::fail(path.error());
  // The launcher beside this program: it hands a start at login to a running instance too.
  const auto directory = executableDirectory();
  if (!directory) return wanderkin::fail(directory.error());
  return setAutostart(*path, on, *directory + "/meadow");
}

std::unique_ptr<QObject> mainMenu(QAction* showLibrary, QAction* startAtLogin, QAction* hidePets,
                                  QAction* quit, std::function<void()> reopen,
                                  std::function<void()> aboutToShow) {
  // On xcb a shown icon follows the tray by itself: Qt docks it whenever a tray manager
  // announces itself and takes its window away when the tray goes. So there it is made even
  // while no tray runs yet (a panel that starts after us, or restarts), at no cost meanwhile.
  // Elsewhere only a tray present now (a StatusNotifier host) is worth an icon.
  const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!xcb && !QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  // The menu is a child of nothing; the tray owns it through this parent object.
  auto* menu = new QMenu();
  QObject::connect(tray.get(), &QObject::destroyed, menu, [menu] { delete menu; });
  menu->addAction(showLibrary);
  menu->addAction(startAtLogin);
  menu->addAction(hidePets);
  menu->addSeparator();
  menu->addAction(quit);
  QObject::connect(menu, &QMenu::aboutToShow, menu, std::move(aboutToShow));
  tray->setContextMenu(menu);
  tray->setToolTip(QStringLiteral("Wanderkin"));
  QObject::connect(
      tray.get(), &QSystemTrayIcon::activated, [reopen](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          reopen();
        }
      });
  // A menu open when the tray goes (or another takes its place) would stay on screen beside an
  // icon that is no longer there. Qt destroys the icon's window then (and makes a new one for
  // the next tray), so the menu lives no longer than the window it was opened from; looked up
  // only as the menu opens, by the name Qt gives it. The D-Bus tray has no such window.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() == QLatin1String("QSystemTrayIconSys")) {
        QObject::connect(window, &QObject::destroyed, menu, &QWidget::hide, Qt::UniqueConnection);
      }
    }
  });
  tray->show();
  return tray;
}

}  // namespace meadow::desktop
