#pragma once

// The library window's content: accepts one dropped pack file. Every drag of URLs that reaches it
// is offered the copy operation; the drop itself is judged by `acceptDrop` (exactly one file URL,
// extension zip in any case). While a drag that would be accepted hovers over it, it is drawn
// highlighted, so that the user sees where the pack goes before letting go.

#include <QWidget>
#include <functional>
#include <string>

namespace meadow {

class DropView : public QWidget {
 public:
  explicit DropView(QWidget* parent = nullptr);

  // Called with the local path of an accepted drop. A drop is accepted also when it is unset.
  std::function<void(const std::string& path)> onDrop;

  // Whether a drag that would be accepted hovers over it now.
  bool highlighted() const { return highlighted_; }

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
