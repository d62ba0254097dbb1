// KWin's screen for the tests, as grim gives sway's: wlshot FILE [OUTPUT] asks KWin's screenshot
// service (org.kde.KWin.ScreenShot2, which KWin grants without asking when it runs with
// KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1) for the whole workspace, or the output named, in its
// pixels (not points), and writes it to FILE as PNG.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QVariantMap>
#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: wlshot FILE [OUTPUT]\n");
    return 2;
  }
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    std::perror("wlshot: pipe");
    return 1;
  }
  QDBusReply<QVariantMap> reply;
  {
    // The message holds a copy of the pipe's end of its own: gone with it, before the reading.
    const QVariantMap options{{"native-resolution", true}, {"include-cursor", false}};
    const QVariant pipe = QVariant::fromValue(QDBusUnixFileDescriptor(pipeEnds[1]));
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        argc == 3 ? "CaptureScreen" : "CaptureWorkspace");
    if (argc == 3) call << QString::fromLocal8Bit(argv[2]);
    call << options << pipe;
    reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  }
  close(pipeEnds[1]);  // KWin has its own, and closes it once it has written the pixels
  if (!reply.isValid()) {
    std::fprintf(stderr, "wlshot: %s\n", qPrintable(reply.error().message()));
    close(pipeEnds[0]);
    return 1;
  }
  QByteArray pixels;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pixels.append(chunk, n);
  }
  close(pipeEnds[0]);
  const QVariantMap r = reply.value();
  const int width = r.value("width").toInt(), height = r.value("height").toInt();
  const int stride = r.value("stride").toInt();
  const auto format = static_cast<QImage::Format>(r.value("format").toInt());
  if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height) {
    std::fprintf(stderr, "wlshot: KWin sent %lld bytes for a %dx%d picture\n",
                 static_cast<long long>(pixels.size()), width, height);
    return 1;
  }
  const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride,
                     format);
  if (!image.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "wlshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
