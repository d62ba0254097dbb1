// The library window's content on Qt's offscreen platform: which drags it takes, and what a drop
// hands on.

#include "DropView.h"

#include <gtest/gtest.h>

#include <QDragLeaveEvent>
#include <string>
#include <vector>

#include "dropping.h"

namespace meadow {
namespace {

TEST(DropViewTest, IsHighlightedWhileAPackHovers) {
  DropView view;
  QMimeData pack, picture;
  pack.setUrls({QUrl::fromLocalFile("/d/pip.zip")});
  picture.setUrls({QUrl::fromLocalFile("/d/pip.png")});
  // The event keeps only a pointer to the mime data, so `pack` has to outlive each send of
  // `enter`, including the second one below.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &pack, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &enter);
  EXPECT_TRUE(view.highlighted());
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(&view, &leave);
  EXPECT_FALSE(view.highlighted());
  // The leave has already cleared the highlight, so this shows that a picture does not turn it on.
  QDragEnterEvent other(QPoint(5, 5), Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &other);
  EXPECT_FALSE(view.highlighted());
  // A drop ends the hover, whatever it brings.
  QCoreApplication::sendEvent(&view, &enter);
  QDropEvent event(QPointF(5, 5), Qt::CopyAction, &pack, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &event);
  // Qt sends no leave event after a drop, so the drop itself has to clear the highlight.
  EXPECT_FALSE(view.highlighted());
}

TEST(DropViewTest, AcceptsOneZipFileOnly) {
  DropView view;
  EXPECT_TRUE(drop(view, {QUrl::fromLocalFile("/d/pip.zip")}));  // accepted with nobody listening
  std::vector<std::string> dropped;
  // Connected after the first drop, so /d/pip.zip is not in `dropped`.
  QObject::connect(&view, &DropView::onDrop,
                   [&](const std::string& path) { dropped.push_back(path); });
  EXPECT_TRUE(drop(view, {QUrl::fromLocalFile("/d/My Pip.Zip")}));
  EXPECT_FALSE(drop(view, {QUrl::fromLocalFile("/d/a.zip"), QUrl::fromLocalFile("/d/b.zip")}));
  // The name ends in .zip, but the URL is not a local file.
  EXPECT_FALSE(drop(view, {QUrl("https://example.org/pip.zip")}));
  EXPECT_FALSE(drop(view, {QUrl::fromLocalFile("/d/pip.png")}));
  // Comparing the whole list shows that the refused drops emitted nothing and that the path kept
  // its space and capitals.
  EXPECT_EQ(dropped, std::vector<std::string>{"/d/My Pip.Zip"});
}

}  // namespace
}  // namespace meadow
