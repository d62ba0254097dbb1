#include "DropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "shell.h"

namespace meadow {

DropView::DropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DropView::dragEnterEvent(QDragEnterEvent* event) {
  // The content is not judged before the drop.
  if (!event->mimeData()->hasUrls()) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropView::dropEvent(QDropEvent* event) {
  std::vector<Dropped> urls;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Local paths in the file system's own encoding, so that any file name survives.
    urls.push_back({url.isLocalFile(), QFile::encodeName(url.toLocalFile()).toStdString()});
  }
  const auto path = acceptDrop(urls);
  if (!path) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  if (onDrop) onDrop(*path);
}

}  // namespace meadow
