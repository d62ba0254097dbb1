// Another program's window, for timing how soon a new window shows on a busy desktop (map_wait
// starts it): a plain 640 x 400 window titled "new window", painted once, until it is ended.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

struct Plain : QRasterWindow {
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x33, 0x66, 0xaa));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  Plain window;
  window.setTitle(QStringLiteral("new window"));
  window.resize(640, 400);
  window.show();
  return app.exec();
}
