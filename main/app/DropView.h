#pragma once

// The library window's content: accepts one dropped pack file. Every drag of URLs that reaches it
// is offered the copy operation; the drop itself is judged by `acceptDrop` (exactly one file URL,
// extension zip in any case). While a drag that would be accepted hovers over it, it is drawn
// highlighted, so that the user sees where the pack goes before letting go.

#include <QWidget>
#include <string>

namespace meadow {

class DropView : public QWidget {
  Q_OBJECT

 public:
  explicit DropView(QWidget* parent = nullptr);

  // Whether a drag that would be accepted hovers over it now.
  bool highlighted() const { return highlighted_; }

 signals:
  // The local path of an accepted drop. A drop is accepted also when nothing receives it.
  void onDrop(const std::string& path);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setHighlighted(bool on);

  bool highlighted_ = false;
};

}  // namespace meadow
