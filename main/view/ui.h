#pragma once

// Small pieces every widget of meadow's uses: its texts as Qt strings, and pictures it draws
// itself.

#include <QIcon>
#include <QPainter>
#include <QString>
#include <cstddef>
#include <functional>
#include <string_view>

namespace meadow {

// The text at `index` of the labels in use (labels.h), or `fallback` where they lack it.
QString textOf(std::size_t index);
QString textOf(std::size_t index, std::string_view fallback);

// Adds to `icon`, for `mode`, a square picture of `side` points that `draw` paints (in points,
// antialiased, no pen), made at one, two and three pixels a point so that it stays sharp on any
// screen: an icon theme may have no picture of ours, and the styles' own are small bitmaps.
void addDrawnPicture(QIcon& icon, int side, const std::function<void(QPainter&)>& draw,
                     QIcon::Mode mode = QIcon::Normal);

}  // namespace meadow
