#pragma once

// Dropping in widget tests: URLs reach a widget as Qt delivers a drag that ends on it.

#include <QCoreApplication>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

// Whether `view` took the drag in and then accepted its drop of `urls`.
inline bool drop(QWidget& view, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &event);
  return event.isAccepted();
}
