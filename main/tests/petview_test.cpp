#include "PetView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include "PetImages.h"
#include "encoded.h"
#include "labels.h"
#include "zipwriter.h"

namespace meadow {
namespace {

// PNG bytes of a `width` × `height` image: its left half `left`, its right half `right`.
Bytes png(int width, int height, QColor left = Qt::red, QColor right = Qt::red) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(left);
  for (int y = 0; y < height; ++y) {
    for (int x = width / 2; x < width; ++x) image.setPixelColor(x, y, right);
  }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

// PNG bytes of an image of random opaque pixels, which compress to more than they take.
Bytes noise(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525 + 1013904223;
      image.setPixel(x, y, 0xff000000 | (state >> 8));
    }
  }
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

Frame frame(double width, double height, double x, double y, std::string image = "a",
            double step = 0, int64_t ticks = 1) {
  return {std::move(image), width, height, x, y, step, ticks};
}

Role role(std::optional<std::vector<Frame>> walk, std::optional<std::vector<Frame>> idle,
          std::map<std::string, Bytes> images) {
  return {"Pip", "00ff", 40, std::move(images), std::move(walk), std::move(idle)};
}

// The 40 × 30 sprite anchored at (10, 30): red on the left, blue on the right.
Role sprite() {
  return role({}, {{frame(40, 30, 10, 30)}}, {{"a", png(40, 30, Qt::red, Qt::blue)}});
}

// The role made ready as a load makes it, for the application's device pixel ratio.
wanderkin::Result<Prepared> prepared(Role r) {
  return prepare(asTexts(std::move(r)), qApp->devicePixelRatio());
}

std::unique_ptr<PetView> build(Role r) {
  auto ready = prepared(std::move(r));
  EXPECT_TRUE(ready);
  return ready ? PetView::create(std::move(*ready)) : nullptr;
}

// The frameless translucent window the application puts a pet into.
struct Panel {
  explicit Panel(std::unique_ptr<PetView> pet) : view(pet.release()) {
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    view->setParent(&window);
    view->move(0, 0);
    window.setFixedSize(view->size());
  }
  QWidget window;
  PetView* view;  // owned by the window
};

TEST(PetViewCreate, FailsWithoutAFrameOfSizeOrWithAnImageThatDoesNotDecode) {
  auto unused = sprite();
  unused.Images["unused"] = "not an image";
  auto truncated = sprite();
  truncated.Images["a"].resize(truncated.Images["a"].size() / 2);
  const struct {
    const char* name;
    Role role;
  } cases[] = {
      {"no clip", role({}, {}, {})},
      {"empty clips", role({{}}, {{}}, {})},
      {"no frame of size", role({{frame(0, 0, 0, 0)}}, {}, {})},
      {"an unused image that is none", unused},
      {"a truncated image", truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(prepare(asTexts(c.role), qApp->devicePixelRatio()));
    EXPECT_FALSE(prepare(asBytes(c.role), qApp->devicePixelRatio()));
    EXPECT_FALSE(prepare(asRead(c.role, qApp->devicePixelRatio()), qApp->devicePixelRatio()));
  }
}

TEST(PetViewCreate, LaysOutTheRole) {
  const auto view = build(sprite());
  EXPECT_DOUBLE_EQ(view->scale(), 1.5);
  EXPECT_DOUBLE_EQ(view->cx(), 45);
  EXPECT_DOUBLE_EQ(view->baseline(), 0);
  EXPECT_EQ(view->size(), QSize(90, 45));
  EXPECT_EQ(view->sizeHint(), QSize(90, 45));
  EXPECT_FALSE(view->walking());
  EXPECT_FALSE(view->right());
  EXPECT_EQ(view->index(), 0u);
  EXPECT_EQ(view->timer(), nullptr);

  // Fractional extents round up, so nothing is cut off.
  EXPECT_EQ(build(role({{frame(200, 101, 33, 101)}}, {}, {}))->size(), QSize(268, 81));
}

TEST(PetViewCreate, KeepsImagesAtTheSizeTheyAreDrawn) {
  const double ratio = qApp->devicePixelRatio();
  const auto view = build(role({{frame(320, 200, 160, 200, "big"), frame(40, 30, 20, 30, "small")}},
                               {}, {{"big", png(320, 200)}, {"small", png(40, 30)}}));
  EXPECT_DOUBLE_EQ(view->scale(), 0.5);
  EXPECT_EQ(view->image("big")->size(), QSize(160, 100) * ratio);
  EXPECT_EQ(view->image("small")->size(), QSize(20, 15) * ratio);
  EXPECT_EQ(view->image("none"), nullptr);
}

TEST(PetViewCreate, DecodesImagesFromTheirTextsAsFromTheirBytes) {
  QImage blue(40, 30, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  blue.save(&buffer, "BMP");  // not a PNG: its size is read from the whole image
  const Role plain = role({{frame(320, 200, 160, 200, "big"), frame(40, 30, 20, 30, "small")}}, {},
                          {{"big", png(320, 200)}, {"small", bmp.toStdString()}});
  const double ratio = qApp->devicePixelRatio();
  const auto fromBytes = prepare(asBytes(plain), ratio);
  const auto fromTexts = prepare(asTexts(plain), ratio);
  // Texts and bytes side by side, as when one text needed unescaping.
  Role big = plain;
  big.Images.erase("small");
  EncodedRole both = asTexts(big);
  both.role.Images["small"] = plain.Images.at("small");
  const auto fromBoth = prepare(std::move(both), ratio);
  ASSERT_TRUE(fromBytes && fromTexts && fromBoth);
  EXPECT_EQ(fromTexts->images, fromBytes->images);
  EXPECT_EQ(fromBoth->images, fromBytes->images);
  EXPECT_EQ(fromTexts->images.at("big").size(), QSize(160, 100) * ratio);

  Role truncated = plain;
  truncated.Images["big"].resize(truncated.Images["big"].size() / 2);
  EXPECT_FALSE(prepare(asTexts(truncated), ratio));
}

// Decoded as the record came, scaled then or later or decoded again where the guess of the size
// was wrong, the pictures are those of a role decoded whole.
TEST(PetViewCreate, ImagesDecodedAsTheRecordCameAreTheSame) {
  QImage blue(40, 30, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  blue.save(&buffer, "BMP");  // not a PNG: left to be decoded whole
  const Bytes big = png(320, 200), small = png(40, 30, Qt::red, Qt::blue);
  const struct {
    const char* name;
    Role role;
  } cases[] = {
      {"the largest frame as large as the largest image",
       role({{frame(320, 200, 160, 200, "big"), frame(40, 30, 20, 30, "small")}}, {},
            {{"big", big}, {"small", small}})},
      {"frames larger than the images",
       role({{frame(640, 400, 320, 400, "big")}}, {}, {{"big", big}})},
      {"frames smaller than the images",
       role({{frame(100, 80, 50, 80, "big")}}, {}, {{"big", big}})},
      {"an image drawn at its own size",
       role({{frame(40, 30, 20, 30, "small")}}, {}, {{"small", small}})},
      {"not a PNG",
       role({{frame(320, 200, 160, 200, "big")}}, {}, {{"big", big}, {"bmp", bmp.toStdString()}})},
      {"the same bytes under two names",
       role({{frame(320, 200, 160, 200, "big")}}, {}, {{"big", big}, {"again", big}})},
  };
  const double ratio = qApp->devicePixelRatio();
  for (const auto& c : cases) {
    const auto whole = prepare(asTexts(c.role), ratio);
    ASSERT_TRUE(whole) << c.name;
    for (const double early : {ratio, 0.0}) {
      SCOPED_TRACE(std::string(c.name) + (early > 0 ? "" : ", at a pixel ratio not known then"));
      const auto read = prepare(asRead(c.role, early), ratio);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->images, whole->images);
      ASSERT_EQ(read->sources.size(), whole->sources.size());
      for (const auto& [name, source] : whole->sources) {
        ASSERT_TRUE(read->sources.contains(name)) << name;
        EXPECT_EQ(read->sources.at(name)->bytes, source->bytes) << name;
        EXPECT_EQ(read->sources.at(name)->target, source->target) << name;
      }
    }
  }
}

// Pixels let go (the window system keeps what was shown of them) come back as they were, shared
// by every name of the same bytes; an image whose bytes would take more than its pixels is kept.
TEST(PetViewCreate, DecodesImagesAgainOnceLetGo) {
  const Bytes large = png(320, 200, Qt::red, Qt::blue);
  const auto view = build(role({{frame(320, 200, 160, 200, "a"), frame(320, 200, 160, 200, "b"),
                                 frame(320, 200, 160, 200, "noisy")}},
                               {}, {{"a", large}, {"b", large}, {"noisy", noise(320, 200)}}));
  ASSERT_TRUE(view);
  const QImage before = view->picture();
  const QImage a = *view->image("a");
  EXPECT_EQ(view->imageIdentity("a"), view->imageIdentity("b"));
  EXPECT_NE(view->imageIdentity("a"), view->imageIdentity("noisy"));
  const void* noisy = view->image("noisy")->constBits();

  view->releaseImage("b");
  view->releaseImage("noisy");
  ASSERT_NE(view->image("a"), nullptr);
  EXPECT_EQ(*view->image("a"), a);
  EXPECT_EQ(view->image("b")->constBits(), view->image("a")->constBits());
  EXPECT_EQ(view->image("noisy")->constBits(), noisy);
  EXPECT_EQ(view->picture(), before);
}

TEST(PetViewCreate, DecodesTheLargestSpriteAPetMayHave) {
  const auto view = build(role({{frame(4096, 4096, 2048, 4096)}}, {},
                               {{"a", wanderkin::testing::writePng(4096, 4096)}}));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->image("a")->size(), QSize(160, 160) * qApp->devicePixelRatio());
  // One pixel more on a side is more than one decode may cost.
  EXPECT_FALSE(prepared(role({{frame(4097, 4097, 2048, 4097)}}, {},
                             {{"a", wanderkin::testing::writePng(4097, 4097)}})));
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST(PetViewDrawing, AnchorsTheFrameAndMirrorsItAboutTheAnchorLine) {
  Panel panel(build(
      role({{frame(40, 30, 10, 30, "a", 0, 1)}}, {}, {{"a", png(40, 30, Qt::red, Qt::blue)}})));
  const QImage facingLeft = panel.view->grab().toImage();
  ASSERT_EQ(facingLeft.size(), QSize(90, 45) * facingLeft.devicePixelRatio());
  // The picture handed to the window system is what the view paints.
  const auto same = [](const QImage& a, const QImage& b) {
    return a.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
           b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  EXPECT_TRUE(same(panel.view->picture(), facingLeft));
  for (int y : {1, 22, 43}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(at(facingLeft, 10, y).alpha(), 0);
    EXPECT_EQ(at(facingLeft, 28, y).alpha(), 0);
    EXPECT_EQ(at(facingLeft, 32, y), QColor(Qt::red));
    EXPECT_EQ(at(facingLeft, 58, y), QColor(Qt::red));
    EXPECT_EQ(at(facingLeft, 62, y), QColor(Qt::blue));
    EXPECT_EQ(at(facingLeft, 88, y), QColor(Qt::blue));
  }

  // Walking right: put the window at the left edge of the screen so the first tick turns it.
  panel.window.move(panel.window.screen()->availableGeometry().topLeft());
  panel.view->tick();
  ASSERT_TRUE(panel.view->right());
  const QImage facingRight = panel.view->grab().toImage();
  EXPECT_TRUE(same(panel.view->picture(), facingRight));
  for (int y : {1, 22, 43}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(at(facingRight, 2, y), QColor(Qt::blue));
    EXPECT_EQ(at(facingRight, 28, y), QColor(Qt::blue));
    EXPECT_EQ(at(facingRight, 32, y), QColor(Qt::red));
    EXPECT_EQ(at(facingRight, 58, y), QColor(Qt::red));
    EXPECT_EQ(at(facingRight, 62, y).alpha(), 0);
    EXPECT_EQ(at(facingRight, 88, y).alpha(), 0);
  }
}

TEST(PetViewDrawing, PutsTheFeetOnTheBaseline) {
  // Frame "a" reaches 20 pixels below its anchor, frame "b" stands on it: both anchors at 30
  // points above the bottom edge, so "b" leaves the bottom 30 points empty.
  Panel panel(build(role({}, {{frame(80, 80, 40, 60, "a", 0, 1), frame(40, 40, 20, 40, "b", 0, 1)}},
                         {{"a", png(80, 80)}, {"b", png(40, 40, Qt::green, Qt::green)}})));
  EXPECT_DOUBLE_EQ(panel.view->baseline(), 30);
  EXPECT_EQ(panel.view->size(), QSize(120, 120));
  panel.view->tick();
  ASSERT_EQ(panel.view->index(), 1u);
  const QImage image = panel.view->grab().toImage();
  EXPECT_EQ(at(image, 60, 88), QColor(Qt::green));  // the frame spans y 30..90 from the top
  EXPECT_EQ(at(image, 60, 92).alpha(), 0);
  EXPECT_EQ(at(image, 60, 28).alpha(), 0);
  EXPECT_EQ(at(image, 31, 60), QColor(Qt::green));
  EXPECT_EQ(at(image, 29, 60).alpha(), 0);
}

TEST(PetViewDrawing, AFrameWithoutItsImageLeavesTheViewTransparent) {
  Panel panel(
      build(role({}, {{frame(40, 30, 10, 30, "gone", 0, 1), frame(40, 30, 10, 30, "a", 0, 1)}},
                 {{"a", png(40, 30)}})));
  const QImage empty = panel.view->grab().toImage();
  for (int y = 0; y < empty.height(); ++y) {
    for (int x = 0; x < empty.width(); ++x) ASSERT_EQ(at(empty, x, y).alpha(), 0) << x << "," << y;
  }
  panel.view->tick();
  EXPECT_EQ(at(panel.view->grab().toImage(), 45, 20), QColor(Qt::red));
}

TEST(PetViewClock, StandsStillOutsideAWindow) {
  const auto view =
      build(role({{frame(40, 30, 10, 30, "a", 2, 2), frame(40, 30, 10, 30, "a", 2, 2)}}, {},
                 {{"a", png(40, 30)}}));
  for (int i = 0; i < 3; ++i) view->tick();
  EXPECT_EQ(view->index(), 0u);
  EXPECT_EQ(view->ticks(), 2);
}

TEST(PetViewClock, WalksTheWindowAndKeepsItsHeight) {
  Panel panel(build(role({{frame(40, 30, 10, 30, "a", 2, 1)}}, {}, {{"a", png(40, 30)}})));
  const QRect area = panel.window.screen()->availableGeometry();
  panel.window.move(area.x() + 300, area.y() + 123);
  panel.view->tick();  // 2 pixels at scale 1.5: 3 points to the left
  EXPECT_EQ(panel.window.pos(), QPoint(area.x() + 297, area.y() + 123));

  // Less than a point a tick still adds up.
  Panel slow(build(role({{frame(40, 30, 10, 30, "a", 0, 1)}}, {}, {{"a", png(40, 30)}})));
  slow.window.move(area.x() + 300, area.y());
  for (int i = 0; i < 5; ++i) slow.view->tick();
  EXPECT_EQ(slow.window.x(), area.x() + 297);

  // Resting does not move; the frames go on.
  panel.view->rest();
  panel.view->tick();
  EXPECT_EQ(panel.window.pos(), QPoint(area.x() + 297, area.y() + 123));
}

TEST(PetViewClock, OnNoScreenAnimatesWithoutMoving) {
  Panel panel(build(role({{frame(40, 30, 10, 30, "a", 2, 1), frame(40, 30, 10, 30, "a", 2, 1)}}, {},
                         {{"a", png(40, 30)}})));
  QRect all;
  for (const QScreen* screen : QGuiApplication::screens()) all |= screen->geometry();
  const QPoint away = all.bottomRight() + QPoint(5000, 5000);
  panel.window.move(away);
  panel.view->tick();
  EXPECT_EQ(panel.window.pos(), away);
  EXPECT_EQ(panel.view->index(), 1u);
}

TEST(PetViewClock, ReportsOnlyChangesOfThePicture) {
  Panel panel(build(role({},
                         {{frame(40, 30, 10, 30, "a", 0, 2), frame(40, 30, 10, 30, "a", 0, 1),
                           frame(40, 30, 10, 30, "b", 0, 1)}},
                         {{"a", png(40, 30)}, {"b", png(40, 30)}})));
  int changes = 0;
  QObject::connect(panel.view, &PetView::onPictureChanged, [&] { ++changes; });
  panel.view->tick();  // still frame 0
  EXPECT_EQ(changes, 0);
  panel.view->tick();  // frame 1 shows the same image the same way
  EXPECT_EQ(changes, 0);
  panel.view->tick();  // frame 2: another image
  EXPECT_EQ(changes, 1);
  panel.view->tick();  // back to frame 0
  EXPECT_EQ(changes, 2);
}

TEST(PetViewMenu, OffersWalkRestLibraryAndClose) {
  setLabels({"0", "1", "2", "3", "4", "5", "Show Library", "Walk", "Rest", "Close & go"});
  const auto view =
      build(role({{frame(40, 30, 10, 30, "w", 1, 3)}}, {{frame(40, 30, 10, 30, "i", 0, 5)}}, {}));
  const auto menu = view->contextMenu();
  const auto items = menu->actions();
  ASSERT_EQ(items.size(), 4);
  const char* titles[] = {"Walk", "Rest", "Show Library", "Close && go"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->text(), titles[i]);
    EXPECT_TRUE(items[i]->shortcut().isEmpty());
    EXPECT_FALSE(items[i]->isSeparator());
    EXPECT_EQ(items[i]->isCheckable(), i < 2);  // Walk and Rest: the one it does is marked
  }
  EXPECT_TRUE(items[0]->isChecked());
  EXPECT_FALSE(items[1]->isChecked());

  items[1]->trigger();
  EXPECT_FALSE(view->walking());
  EXPECT_EQ(view->clip().front().Image, "i");
  const auto resting = view->contextMenu();
  EXPECT_FALSE(resting->actions()[0]->isChecked());
  EXPECT_TRUE(resting->actions()[1]->isChecked());
  items[0]->trigger();
  EXPECT_TRUE(view->walking());
  EXPECT_EQ(view->clip().front().Image, "w");

  EXPECT_EQ(view->touches(), 2);  // chosen from the menu, unlike a rest the program asks for
  view->rest();
  EXPECT_EQ(view->touches(), 2);

  items[2]->trigger();  // nobody listening: nothing happens
  int library = 0;
  QObject::connect(view.get(), &PetView::onLibrary, [&] { ++library; });
  items[2]->trigger();
  EXPECT_EQ(library, 1);
}

TEST(PetViewMenu, CloseStopsTheTimerBeforeAskingTheOwner) {
  Panel panel(build(sprite()));
  panel.view->start();
  ASSERT_TRUE(panel.view->timer()->isActive());
  EXPECT_EQ(panel.view->timer()->interval(), 40);
  int closes = 0;
  bool stoppedFirst = false;
  QObject::connect(panel.view, &PetView::onClose, [&] {
    ++closes;
    stoppedFirst = !panel.view->timer()->isActive();
  });
  panel.view->contextMenu()->actions()[3]->trigger();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(stoppedFirst);
}

TEST(PetViewMenu, TheOwnerMayDestroyThePetFromClose) {
  auto panel = std::make_unique<Panel>(build(sprite()));
  panel->view->start();
  QObject::connect(panel->view, &PetView::onClose, [&] { panel.reset(); });
  const auto menu = panel->view->contextMenu();
  menu->actions()[3]->trigger();
  EXPECT_EQ(panel, nullptr);
}

TEST(PetViewMouse, DragsTheWindowWhenTheWindowSystemWillNot) {
  Panel panel(build(sprite()));
  panel.window.show();
  const QPoint start = panel.window.screen()->availableGeometry().topLeft() + QPoint(200, 200);
  panel.window.move(start);
  const QPointF inside(10, 10);
  QMouseEvent press(QEvent::MouseButtonPress, inside, start + inside, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &press);
  QMouseEvent move(QEvent::MouseMove, inside, start + inside + QPointF(40, -15), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, start + inside + QPointF(40, -15),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &release);
  EXPECT_EQ(panel.window.pos(), start + QPoint(40, -15));
  QApplication::sendEvent(panel.view, &move);  // the button is up: no more dragging
  EXPECT_EQ(panel.window.pos(), start + QPoint(40, -15));
}

// A walking pet held by the pointer: the walk does not move it from the press until the window
// system reports the dropped position, then walks on from there, at that height.
TEST(PetViewMouse, AWalkingPetStandsStillWhileDragged) {
  Panel panel(build(role({{frame(40, 30, 10, 30, "a", 2, 1), frame(40, 30, 10, 30, "a", 2, 1)}}, {},
                         {{"a", png(40, 30)}})));
  panel.window.show();
  const QRect area = panel.window.screen()->availableGeometry();
  const QPoint start = area.topLeft() + QPoint(300, 200);
  panel.window.move(start);
  std::optional<QPoint> server;  // where the window system has the window; none: as Qt has it
  panel.view->windowPosition = [&] { return server; };
  const QPointF inside(10, 10);
  QMouseEvent press(QEvent::MouseButtonPress, inside, start + inside, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &press);
  const QPoint drop = start + QPoint(-120, 40);
  QMouseEvent move(QEvent::MouseMove, inside, drop + inside, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(panel.view, &move);
  for (int i = 0; i < 3; ++i) panel.view->tick();
  EXPECT_EQ(panel.window.pos(), drop);  // held where the pointer is
  EXPECT_TRUE(panel.view->held());
  EXPECT_EQ(panel.view->index(), 1u);  // the frames played on

  QMouseEvent release(QEvent::MouseButtonRelease, inside, drop + inside, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &release);
  server = drop + QPoint(7, 0);  // the window system's last move has not reached Qt yet
  panel.view->tick();
  EXPECT_EQ(panel.window.pos(), drop);
  server = drop;
  panel.view->tick();  // it has: the walk goes on from the drop
  EXPECT_FALSE(panel.view->held());
  EXPECT_EQ(panel.window.pos(), drop + QPoint(-3, 0));
}

TEST(PetViewMouse, AWindowManagersMoveEndsWhenTheButtonIsUp) {
  Panel panel(build(role({{frame(40, 30, 10, 30, "a", 2, 1)}}, {}, {{"a", png(40, 30)}})));
  panel.window.show();
  const QPoint start = panel.window.screen()->availableGeometry().topLeft() + QPoint(300, 200);
  panel.window.move(start);
  bool down = true;
  panel.view->buttonDown = [&] { return std::optional<bool>(down); };
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), start + QPointF(10, 10),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel.view, &press);
  ASSERT_TRUE(panel.view->held());
  panel.view->tick();
  EXPECT_EQ(panel.window.pos(), start);
  down = false;  // released, with no event the view could see
  panel.view->tick();
  panel.view->tick();
  EXPECT_FALSE(panel.view->held());
}

}  // namespace
}  // namespace meadow
