#pragma once

// The library window: the drop area, the wrapping text, the button that chooses a pack file, the
// picker of saved characters (with a filter once there are more than its list shows at once),
// Show and Remove beside it, the status line and the failures beneath, and the window's menu
// button. It lays them out and passes what the user does to its owner through the callbacks;
// what any of it means (loading, listing, quitting) is the Helper's.
//
// Its size follows its content: it opens at its default size or larger where the content needs
// more (a language with longer texts, a larger font, a longer failure), and the user may make it
// larger. Escape closes it, as its close button does (an open list of the picker's first). Enter
// in the picker or the filter is Show. F10 opens its menu.
//
// The picker's items are the Helper's (a model it keeps from one window to the next, with their
// marks); the picker itself is the window's. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAbstractItemModel;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace meadow {

class DropView;

class LibraryWindow : public QWidget {
  Q_OBJECT  // its class name, by which its accessible interface is made

      public :
      // The items of the window's menu, in order (null ones are left out); owned by the caller, and
      // its keys work in the window.
      struct Menu {
    QAction* choose = nullptr;
    QAction* startAtLogin = nullptr;
    QAction* hidePets = nullptr;
    QAction* quit = nullptr;
  };
  static constexpr int kDefaultWidth = 428;
  static constexpr int kDefaultHeight = 205;

  // A picker of `characters`, which must outlive the window.
  LibraryWindow(QAbstractItemModel* characters, const Menu& menu);
  ~LibraryWindow() override;

  std::function<void(const std::string& path)> onDrop;  // one dropped pack file
  std::function<void()> onBrowse;                       // the choose button
  std::function<void()> onShow;                         // Show, or Enter in the picker
  std::function<void()> onRemove;                       // Remove
  std::function<void(std::size_t)> onDismiss;           // a failure's dismiss button, by row
  std::function<void()> onClose;                        // closed by the user (or Escape)

  // One failed load as the window lists it: `shown` is the line (what failed and why, in the
  // user's words; the line may break inside its long words), `detail` the tool's own words, for
  // the tooltip and the accessible description.
  struct Failure {
    QString shown;
    QString detail;
  };
  // The status line's text (empty: none), and the failures beneath it, newest first. A new first
  // failure is announced to assistive technology.
  void setStatus(const QString& text);
  void setFailures(const std::vector<Failure>& failures);
  // The picker's items changed: the filter applies to them again, and shows once there are more
  // than the picker's list shows at once.
  void pickerChanged();
  void setShowEnabled(bool on);
  void setRemoveEnabled(bool on);

  // For tests and the Helper's dialogs.
  DropView* drop() const { return drop_; }
  QComboBox* picker() const;
  QLabel* status() const { return status_; }
  std::vector<QLabel*> failureLines() const;
  std::vector<QToolButton*> dismissButtons() const;
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* removeButton() const { return remove_; }
  QToolButton* menuButton() const { return menuButton_; }
  QLineEdit* filter() const { return filter_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyFilter();
  void fitHeight();
  void updateShowEnabled();

  QMetaObject::Connection focusWatch_;
  QPointer<QComboBox> picker_;
  // The same, only ever compared: it may be on its way out as focus or events name it.
  const QWidget* pickerWidget_;
  DropView* drop_ = nullptr;
  QLabel* intro_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  QPushButton* choose_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* remove_ = nullptr;
  QLabel* status_ = nullptr;
  QVBoxLayout* failures_ = nullptr;  // one row per failure: its line and its dismiss button
  QString firstFailure_;             // the newest failure announced
  int grownTo_ = -1;                 // the height it grew to for its failures
  bool showWanted_ = false;          // what the owner says of Show, before the filter's say
};

}  // namespace meadow
