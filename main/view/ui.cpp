/*
 * Converts label texts to Qt strings and paints icons at three pixel densities.
 */
#include "ui.h"

#include <QPixmap>

#include "labels.h"

namespace meadow {

QString textOf(std::size_t index) { return QString::fromStdString(labels()[index]); }

QString textOf(std::size_t index, std::string_view fallback) {
  return QString::fromStdString(label(index, fallback));
}

void addDrawnPicture(QIcon& icon, int side, const std::function<void(QPainter&)>& draw,
                     QIcon::Mode mode) {
  for (const int scale : {1, 2, 3}) {
    QPixmap pixmap(side * scale, side * scale);
    // With side 16 and scale 2, 32 pixels span 16 points, so `draw` uses the same coordinates at
    // each scale.
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap starts with undefined pixels.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    draw(painter);
    // Painting must finish before the icon takes the pixmap.
    painter.end();
    icon.addPixmap(pixmap, mode);
  }
}

}  // namespace meadow
