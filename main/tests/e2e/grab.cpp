// Reads the X screen for the end-to-end tests, as the user would see it:
//   grab save FILE.png        the whole screen as a PNG
//   grab pixel X Y            the colour at (X, Y) as "R G B", decimal
//   grab backdrop RRGGBB      a window of that colour over the whole screen, below all others,
//                             until killed: the "desktop" that transparent pixels must show
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 2;
  if (argc == 3 && std::strcmp(argv[1], "backdrop") == 0) {
    struct Backdrop : QRasterWindow {
      QColor colour;
      void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), colour);
      }
    } backdrop;
    backdrop.colour = QColor(QStringLiteral("#") + argv[2]);
    backdrop.setTitle(QStringLiteral("backdrop"));
    backdrop.setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    // One row short of the screen: a window manager may take an undecorated window of the
    // screen's full size for a full-screen one and raise it above everything.
    backdrop.setGeometry(screen->geometry().adjusted(0, 1, 0, 0));
    backdrop.show();
    return app.exec();
  }
  const QImage shot = screen->grabWindow(0).toImage();
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) return shot.save(argv[2]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "pixel") == 0) {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    if (!shot.valid(x, y)) return 1;
    const QRgb rgb = shot.pixel(x, y);
    std::printf("%d %d %d\n", qRed(rgb), qGreen(rgb), qBlue(rgb));
    return 0;
  }
  std::fprintf(stderr, "usage: grab save FILE | grab pixel X Y\n");
  return 2;
}
