#pragma once

#include <QImage>
#include <vector>

class QPainter;

namespace pip {

// Every frame of Pip is kSize x kSize pixels with the feet's ground point at (kAnchorX, kAnchorY),
// so frames can be swapped in place without the pet hopping. Pip faces left, the way it walks
// before the application mirrors it.
inline constexpr int kSize = 160;
inline constexpr double kAnchorX = 80;
inline constexpr double kAnchorY = 154;

// One walk frame lasts this many clock periods, and the body moves kStep pixels per period; the
// feet on the ground travel back at exactly that speed, so they do not slide.
inline constexpr int kWalkTicks = 3;
inline constexpr double kStep = 1.75;
inline constexpr int kWalkFrames = 8;

// What changes between frames; everything else about Pip is fixed.
struct Look {
  double bob = 0;           // body lift in pixels, negative is up
  double breath = 0;        // 0 exhaled .. 1 inhaled
  double tail = 0;          // tail swing in degrees
  double ears = 0;          // ear flick in degrees, outwards
  bool blink = false;       // eyes closed
  double footX[4] = {};     // per leg (near front, far front, near back, far back): paw offset
  double footLift[4] = {};  // per leg: paw height above the ground
};

// The walk cycle: kWalkFrames looks, diagonal legs moving together (a trot).
std::vector<Look> walkCycle();

// The idle looks: breathing out, half-way, in, and a blink.
std::vector<Look> idleLooks();

// One frame, transparent background, premultiplied ARGB.
QImage drawFrame(const Look& look);

// The application icon: Pip's head on a soft rounded tile, size x size pixels.
QImage drawIcon(int size);

// Draws Pip with `look` into `painter` in frame coordinates (0..kSize); `headOnly` leaves out the
// body, legs, tail and shadow.
void drawPip(QPainter& painter, const Look& look, bool headOnly = false);

}  // namespace pip
