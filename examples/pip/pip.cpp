#include "pip.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

namespace pip {

namespace {

const QColor kOutline(74, 38, 22);
const QColor kFur(240, 138, 60);
const QColor kFurLight(255, 190, 120);
const QColor kFurDark(204, 98, 40);
const QColor kCream(255, 243, 224);
const QColor kCreamShade(240, 214, 186);
const QColor kLeg(146, 72, 36);
const QColor kLegFar(92, 44, 22);
const QColor kPaw(70, 34, 18);
const QColor kEye(43, 27, 20);
const QColor kBlush(255, 120, 130, 110);
const QColor kInnerEar(255, 196, 190);

constexpr double kGround = kAnchorY;
constexpr double kOutlineWidth = 2.6;

// Rest positions of the hips, in the leg order of Look.
constexpr double kHipX[4] = {66, 78, 104, 114};
constexpr double kHipY[4] = {116, 113, 116, 113};

QPen outlinePen(double width = kOutlineWidth) {
  QPen pen(kOutline, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

// Fur lit from the upper left, darker towards the lower right edge.
QBrush furBrush(QPointF centre, double radius) {
  QRadialGradient gradient(centre + QPointF(-radius * 0.35, -radius * 0.45), radius * 1.35);
  gradient.setColorAt(0.0, kFurLight);
  gradient.setColorAt(0.45, kFur);
  gradient.setColorAt(1.0, kFurDark);
  return gradient;
}

void drawShadow(QPainter& p, const Look& look) {
  // The shadow shrinks a little while the body is lifted.
  const double width = 46 + look.bob * 0.8;
  QRadialGradient gradient(QPointF(0, 0), 1.0);
  gradient.setColorAt(0.0, QColor(0, 0, 0, 60));
  gradient.setColorAt(0.7, QColor(0, 0, 0, 30));
  gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.save();
  p.translate(88, kGround + 0.5);
  p.scale(width, 5);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
  p.restore();
}

void drawLeg(QPainter& p, const Look& look, int leg, bool far) {
  const QPointF hip(kHipX[leg], kHipY[leg] + look.bob);
  const QPointF paw(kHipX[leg] + look.footX[leg], kGround - 4.5 - look.footLift[leg]);
  const QColor colour = far ? kLegFar : kLeg;
  // An outline stroke under a slightly narrower fill gives the leg its contour.
  QPen edge(kOutline, 12.5);
  edge.setCapStyle(Qt::RoundCap);
  p.setPen(edge);
  p.drawLine(hip, paw);
  QPen fill(colour, 12.5 - 2 * kOutlineWidth);
  fill.setCapStyle(Qt::RoundCap);
  p.setPen(fill);
  p.drawLine(hip, paw);
  p.setPen(outlinePen(2.2));
  p.setBrush(far ? kPaw.darker(115) : kPaw);
  p.drawEllipse(paw + QPointF(-1.5, 0.5), 8.0, 4.8);
}

void drawTail(QPainter& p, const Look& look) {
  p.save();
  p.translate(120, 110 + look.bob);
  p.rotate(look.tail);
  // A fluffy brush curling up behind the body, with a cream tip.
  QPainterPath tail;
  tail.moveTo(-6, 6);
  tail.cubicTo(18, 8, 34, -8, 30, -34);
  tail.cubicTo(28, -48, 18, -56, 12, -58);
  tail.cubicTo(14, -46, 8, -30, -4, -20);
  tail.cubicTo(-10, -14, -12, -4, -6, 6);
  p.setPen(outlinePen());
  p.setBrush(furBrush(QPointF(16, -24), 34));
  p.drawPath(tail);
  QPainterPath tip;
  tip.moveTo(30, -34);
  tip.cubicTo(28, -48, 18, -56, 12, -58);
  tip.cubicTo(13, -52, 12, -46, 10, -40);
  tip.cubicTo(16, -36, 24, -34, 30, -34);
  p.setBrush(kCream);
  p.drawPath(tip);
  p.restore();
}

void drawBody(QPainter& p, const Look& look) {
  // Breathing swells the body upwards; its bottom stays on the legs.
  const double ry = 30 + look.breath * 2.0;
  const QPointF centre(92, 124 - ry + look.bob);
  const double rx = 38 + look.breath * 0.8;
  p.setPen(outlinePen());
  p.setBrush(furBrush(centre, rx));
  p.drawEllipse(centre, rx, ry);
  // Cream belly, clipped to the body so it follows the outline.
  QPainterPath body;
  body.addEllipse(centre, rx - kOutlineWidth / 2, ry - kOutlineWidth / 2);
  p.save();
  p.setClipPath(body);
  QLinearGradient belly(0, centre.y(), 0, centre.y() + ry);
  belly.setColorAt(0, kCream);
  belly.setColorAt(1, kCreamShade);
  p.setPen(Qt::NoPen);
  p.setBrush(belly);
  p.drawEllipse(QPointF(centre.x() - 14, centre.y() + ry * 0.62), 26, ry * 0.55);
  p.restore();
}

void drawEar(QPainter& p, QPointF base, double angle, bool far) {
  p.save();
  p.translate(base);
  p.rotate(angle);
  QPainterPath ear;
  ear.moveTo(-13, 6);
  ear.cubicTo(-12, -8, -6, -22, 1, -28);
  ear.cubicTo(7, -20, 13, -8, 13, 6);
  ear.closeSubpath();
  p.setPen(outlinePen());
  p.setBrush(far ? kFurDark : kFur);
  p.drawPath(ear);
  QPainterPath inner;
  inner.moveTo(-7, 4);
  inner.cubicTo(-6, -6, -3, -15, 1, -20);
  inner.cubicTo(5, -14, 8, -6, 8, 4);
  inner.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(far ? kInnerEar.darker(112) : kInnerEar);
  p.drawPath(inner);
  p.restore();
}

void drawEye(QPainter& p, QPointF centre, bool blink) {
  if (blink) {
    // A closed eye is a small smiling arc.
    QPainterPath lid;
    lid.moveTo(centre + QPointF(-5, -1));
    lid.quadTo(centre + QPointF(0, 4), centre + QPointF(5, -1));
    p.setPen(outlinePen(2.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(lid);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(kEye);
  p.drawEllipse(centre, 5.2, 7.0);
  p.setBrush(Qt::white);
  p.drawEllipse(centre + QPointF(-1.6, -2.6), 2.1, 2.4);
  p.setBrush(QColor(255, 255, 255, 170));
  p.drawEllipse(centre + QPointF(1.9, 2.8), 1.0, 1.0);
}

void drawHead(QPainter& p, const Look& look) {
  const double lift = look.bob * 1.1 - look.breath * 1.4;
  const QPointF centre(60, 82 + lift);
  drawEar(p, centre + QPointF(20, -22), 22 + look.ears, true);
  drawEar(p, centre + QPointF(-12, -25), -14 - look.ears, false);

  p.setPen(outlinePen());
  p.setBrush(furBrush(centre, 33));
  p.drawEllipse(centre, 34.0, 30.0);

  // Cream cheeks and muzzle towards the front (left), clipped to the head.
  QPainterPath head;
  head.addEllipse(centre, 34.0 - kOutlineWidth / 2, 30.0 - kOutlineWidth / 2);
  p.save();
  p.setClipPath(head);
  p.setPen(Qt::NoPen);
  p.setBrush(kCream);
  QPainterPath muzzle;
  muzzle.moveTo(centre + QPointF(-40, -2));
  muzzle.cubicTo(centre + QPointF(-26, 2), centre + QPointF(-16, 2), centre + QPointF(-6, 8));
  muzzle.cubicTo(centre + QPointF(4, 2), centre + QPointF(18, 4), centre + QPointF(30, 12));
  muzzle.lineTo(centre + QPointF(30, 40));
  muzzle.lineTo(centre + QPointF(-40, 40));
  muzzle.closeSubpath();
  p.drawPath(muzzle);
  p.restore();

  drawEye(p, centre + QPointF(-17, -4), look.blink);
  drawEye(p, centre + QPointF(6, -4), look.blink);

  p.setPen(Qt::NoPen);
  p.setBrush(kBlush);
  p.drawEllipse(centre + QPointF(-27, 8), 5.5, 3.5);
  p.drawEllipse(centre + QPointF(17, 8), 6.5, 3.8);

  // Nose and a small smile.
  p.setBrush(kEye);
  QPainterPath nose;
  const QPointF n = centre + QPointF(-6, 6);
  nose.moveTo(n + QPointF(-4.5, -2));
  nose.quadTo(n + QPointF(0, -4), n + QPointF(4.5, -2));
  nose.quadTo(n + QPointF(0, 4), n + QPointF(-4.5, -2));
  p.drawPath(nose);
  QPainterPath mouth;
  mouth.moveTo(n + QPointF(-6, 5));
  mouth.quadTo(n + QPointF(-3, 8), n + QPointF(0, 5));
  mouth.quadTo(n + QPointF(3, 8), n + QPointF(6, 5));
  p.setPen(outlinePen(2.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(mouth);
}

Look base() {
  Look look;
  return look;
}

}  // namespace

std::vector<Look> walkCycle() {
  // A paw on the ground moves back by kStep * kWalkTicks per frame; over half a cycle that spans
  // twice the reach, from reach ahead of the hip to reach behind it.
  const double reach = kStep * kWalkTicks * kWalkFrames / 4;
  const double lift = 7;
  std::vector<Look> looks;
  for (int i = 0; i < kWalkFrames; ++i) {
    const double t = static_cast<double>(i) / kWalkFrames;
    Look look = base();
    const double wave = std::sin(2 * std::numbers::pi * t);
    look.bob = -2.5 * wave * wave;
    look.tail = 5 * std::sin(2 * std::numbers::pi * t + 0.8);
    // The ears lag the bob a little, so they seem to bounce.
    look.ears = 3 * std::sin(4 * std::numbers::pi * t - 0.9);
    for (int leg = 0; leg < 4; ++leg) {
      // Near front and far back step together, then the other pair.
      const bool first = leg == 0 || leg == 3;
      double phase = first ? t : t + 0.5;
      phase -= std::floor(phase);
      if (phase < 0.5) {
        const double s = phase * 2;
        look.footX[leg] = -reach + 2 * reach * s;
        look.footLift[leg] = 0;
      } else {
        const double s = (phase - 0.5) * 2;
        look.footX[leg] = reach - 2 * reach * s;
        look.footLift[leg] = lift * std::sin(std::numbers::pi * s);
      }
    }
    looks.push_back(look);
  }
  return looks;
}

std::vector<Look> idleLooks() {
  std::vector<Look> looks;
  for (double breath : {0.0, 0.5, 1.0}) {
    Look look = base();
    look.breath = breath;
    look.tail = breath * 4;
    look.ears = breath * 2;
    looks.push_back(look);
  }
  Look blink = base();
  blink.blink = true;
  looks.push_back(blink);
  return looks;
}

void drawPip(QPainter& p, const Look& look, bool headOnly) {
  p.setRenderHint(QPainter::Antialiasing, true);
  if (!headOnly) {
    // Shifted so that the feet, not the whole figure with its tail, centre on the anchor.
    p.save();
    p.translate(-6, 0);
    drawShadow(p, look);
    // The legs come out from under the round body, far pair first.
    drawLeg(p, look, 3, true);
    drawLeg(p, look, 1, true);
    drawLeg(p, look, 2, false);
    drawLeg(p, look, 0, false);
    drawTail(p, look);
    drawBody(p, look);
    drawHead(p, look);
    p.restore();
    return;
  }
  drawHead(p, look);
}

QImage drawFrame(const Look& look) {
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  drawPip(painter, look);
  painter.end();
  return image;
}

QImage drawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double s = size;
  // A soft tile with a margin, so the icon sits well beside others.
  const QRectF tile(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
  QLinearGradient sky(tile.topLeft(), tile.bottomLeft());
  sky.setColorAt(0, QColor(205, 236, 250));
  sky.setColorAt(1, QColor(196, 236, 206));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(tile, s * 0.22, s * 0.22);
  // Pip's head (ears included, about 74 x 92 frame pixels) centred on the tile.
  const QRectF head(22, 28, 76, 86);
  const double scale = tile.height() * 0.8 / head.height();
  p.translate(s / 2, s / 2 + s * 0.02);
  p.scale(scale, scale);
  p.translate(-head.center());
  drawPip(p, base(), true);
  p.end();
  return image;
}

}  // namespace pip
