// Looks at the X screen for the end-to-end tests, as the user would see it:
//   probe save FILE.png        the whole screen as a PNG
//   probe pixel X Y            the colour at (X, Y) as "R G B", decimal
//   probe backdrop RRGGBB      a window of that colour over the whole screen, below all others,
//                              until killed: the "desktop" that transparent pixels must show
//   probe ordinary RRGGBB      an ordinary window of that colour over the main screen, titled
//                              "ordinary", until killed: what pets must stay above
//   probe fullscreen RRGGBB    a full-screen window of that colour on the main screen, titled
//                              "fullscreen", until killed: what pets must keep out of the way of;
//                              prints its window's id (decimal) first
//   probe composited           exit status 0 when a compositing manager runs on screen 0
//   probe close WINDOW         asks the window manager to close WINDOW (a decimal id), as its
//                              close button does
//   probe windowed WINDOW      asks the window manager to take WINDOW out of full screen, as a
//                              pager does
//   probe under WINDOW         the root's child that the pointer is over (a decimal id, 0 for
//                              none), as the server routes a click; exit status 0 when that is
//                              WINDOW's own (WINDOW unmanaged, or the frame that holds it)
//   probe label N FILE         text N of the "en" texts in the labels file FILE
//   probe watch SECONDS X,Y... the colours at the points, sampled together as often as the server
//                              answers for SECONDS: one line a sample, "R G B" a point, split by
//                              ";", so that every frame a pet shows is seen, however short
#include <xcb/xcb.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Words of EWMH's client messages.
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kFromPager = 2;  // that is, from the user

// Sends the window manager the message `type` about WINDOW (a decimal id), as EWMH has a pager
// send it; `data` makes its words from a function that interns atoms. It returns once the server
// has taken the message: a connection closed right after a send may lose it.
template <class Data>
int askWindowManager(const char* window, const char* type, Data data) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(window, &end, 10);
  if (end == window || *end != '\0' || id == 0 || id > UINT32_MAX) {
    std::fprintf(stderr, "probe: %s is not a window id\n", window);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    std::fprintf(stderr, "probe: no X display\n");
    return 2;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(id);
  bool known = true;
  const auto atom = [c, &known](const char* name) {
    const xcb_atom_t atom = intern(c, name);
    known = known && atom != XCB_ATOM_NONE;
    return atom;
  };
  event.type = atom(type);
  const std::array<uint32_t, 5> words = data(atom);
  std::copy(words.begin(), words.end(), event.data.data32);
  int status = 0;
  if (!known) {
    std::fprintf(stderr, "probe: the server does not know the atoms of %s\n", type);
    status = 2;
  } else {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    // The check is a round trip: the server has handled the send once it answers.
    if (xcb_generic_error_t* error = xcb_request_check(c, sent)) {
      std::fprintf(stderr, "probe: the server refused the message (X error %d)\n",
                   error->error_code);
      std::free(error);
      status = 1;
    } else if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "probe: the connection to the X server broke\n");
      status = 1;
    }
  }
  xcb_disconnect(c);
  return status;
}

// The points' colours on the root window as one image of the rectangle around them, every sample
// a round trip to the server.
int watch(double seconds, char** points, int count) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::vector<std::pair<int, int>> at;
  int left = screen->width_in_pixels, top = screen->height_in_pixels, right = 0, bottom = 0;
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0;
    if (std::sscanf(points[i], "%d,%d", &x, &y) != 2 || x < 0 || y < 0 ||
        x >= screen->width_in_pixels || y >= screen->height_in_pixels) {
      xcb_disconnect(c);
      return 1;
    }
    at.emplace_back(x, y);
    left = std::min(left, x), top = std::min(top, y);
    right = std::max(right, x), bottom = std::max(bottom, y);
  }
  const auto width = static_cast<uint16_t>(right - left + 1);
  const auto height = static_cast<uint16_t>(bottom - top + 1);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (status == 0 && std::chrono::steady_clock::now() < until) {
    auto* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(left),
                      static_cast<int16_t>(top), width, height, ~0u),
        nullptr);
    // 32 bits a pixel in the server's order, as Xvfb's 24-bit screens have them.
    if (image == nullptr || xcb_get_image_data_length(image) < width * height * 4) {
      status = 2;
    } else {
      const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
      std::string line;
      for (const auto& [x, y] : at) {
        const uint32_t p = pixels[(y - top) * width + (x - left)];
        if (!line.empty()) line += ';';
        line += std::to_string((p >> 16) & 0xff) + ' ' + std::to_string((p >> 8) & 0xff) + ' ' +
                std::to_string(p & 0xff);
      }
      std::printf("%s\n", line.c_str());
    }
    std::free(image);
  }
  xcb_disconnect(c);
  return status;
}

// A window of one colour, until killed.
struct Plain : QRasterWindow {
  // Scaled by QT_SCALE_FACTOR, Qt hints a base size of -2 by -2 pixels beside its size increment,
  // and Fluxbox makes such a window 65534 pixels wide and high: no base size at all.
  Plain() { setBaseSize(QSize(0, 0)); }
  QColor colour;
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), colour);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "label") == 0) {
    QFile file(argv[3]);
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const QJsonArray en = QJsonDocument::fromJson(file.readAll()).object().value("en").toArray();
    std::printf("%s\n", en.at(std::atoi(argv[2])).toString().toUtf8().constData());
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "watch") == 0) {
    return watch(std::atof(argv[2]), argv + 3, argc - 3);
  }
  if (argc == 2 && std::strcmp(argv[1], "composited") == 0) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const char name[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    auto* owner =
        atom ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)
             : nullptr;
    const bool composited = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    xcb_disconnect(c);
    return composited ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "under") == 0) {
    char* end = nullptr;
    xcb_window_t window = static_cast<xcb_window_t>(std::strtoul(argv[2], &end, 10));
    if (end == argv[2] || *end != '\0') return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const xcb_window_t under = pointer != nullptr ? pointer->child : XCB_NONE;
    std::free(pointer);
    // Up from WINDOW to the root's child that holds it.
    for (;;) {
      auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
      const xcb_window_t parent = tree != nullptr ? tree->parent : XCB_NONE;
      std::free(tree);
      if (parent == XCB_NONE || parent == root) break;
      window = parent;
    }
    xcb_disconnect(c);
    std::printf("%u\n", under);
    return under != XCB_NONE && under == window ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    return askWindowManager(argv[2], "_NET_CLOSE_WINDOW", [](auto) {
      return std::array<uint32_t, 5>{XCB_CURRENT_TIME, kFromPager, 0, 0, 0};
    });
  }
  if (argc == 3 && std::strcmp(argv[1], "windowed") == 0) {
    return askWindowManager(argv[2], "_NET_WM_STATE", [](auto atom) {
      return std::array<uint32_t, 5>{kStateRemove, atom("_NET_WM_STATE_FULLSCREEN"), 0, kFromPager,
                                     0};
    });
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 2;
  if (argc == 3 && std::strcmp(argv[1], "ordinary") == 0) {
    Plain window;
    window.colour = QColor(QStringLiteral("#") + argv[2]);
    window.setTitle(QStringLiteral("ordinary"));
    window.setGeometry(screen->availableGeometry().adjusted(40, 40, -40, -40));
    window.show();
    return app.exec();
  }
  if (argc == 3 && std::strcmp(argv[1], "fullscreen") == 0) {
    Plain window;
    window.colour = QColor(QStringLiteral("#") + argv[2]);
    window.setTitle(QStringLiteral("fullscreen"));
    // Qt puts _NET_WM_STATE_FULLSCREEN on the window before mapping it, as EWMH has a client ask
    // for it from the start; the window manager makes it cover the screen it is placed on.
    window.setGeometry(screen->geometry().adjusted(100, 100, -100, -100));
    window.showFullScreen();
    // The id is printed once the server has the window: a round trip after Qt's requests.
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return 2;
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()),
                                        nullptr));
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    return app.exec();
  }
  if (argc == 3 && std::strcmp(argv[1], "backdrop") == 0) {
    Plain backdrop;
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
  std::fprintf(stderr,
               "usage: probe save FILE | pixel X Y | backdrop RRGGBB | ordinary RRGGBB | "
               "fullscreen RRGGBB | composited | close WINDOW | windowed WINDOW | label N FILE | "
               "watch SECONDS X,Y...\n");
  return 2;
}
