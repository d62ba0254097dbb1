#include "DropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "shell.h"

namespace meadow {
namespace {

std::optional<std::string> packOf(const QMimeData* data) {
  std::vector<Dropped> urls;
  for (const QUrl& url : data->urls()) {
    // Local paths in the file system's own encoding, so that any file name survives.
    urls.push_back({url.isLocalFile(), QFile::encodeName(url.toLocalFile()).toStdString()});
  }
  return acceptDrop(urls);
}

}  // namespace

DropView::DropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DropView::dragEnterEvent(QDragEnterEvent* event) {
  // Every drag of URLs is taken in; only the drop is judged, but the highlight tells ahead.
  if (!event->mimeData()->hasUrls()) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  setHighlighted(packOf(event->mimeData()).has_value());
}

void DropView::dragLeaveEvent(QDragLeaveEvent*) { setHighlighted(false); }

void DropView::dropEvent(QDropEvent* event) {
  setHighlighted(false);
  const auto path = packOf(event->mimeData());
  if (!path) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit onDrop(*path);
}

void DropView::paintEvent(QPaintEvent*) {
  if (!highlighted_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlpha(40);
  painter.setBrush(fill);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DashLine));
  painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 8, 8);
}

void DropView::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  update();
}

}  // namespace meadow
