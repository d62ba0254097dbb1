#include "LibraryWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "DropView.h"
#include "labels.h"
#include "plaintext.h"
#include "ui.h"

namespace meadow {
namespace {

constexpr int kDismissSize = 12;  // the failures' dismiss buttons' pictures, in points
constexpr int kListRows = 10;     // the rows the picker's open list shows at once

// Three bars, as GNOME's and KDE's applications draw their main menu's button, in the text's
// colour; drawn here, as an icon theme may have none (or there may be no theme at all).
QIcon menuIcon(const QColor& color) {
  QIcon icon;
  addDrawnPicture(icon, 16, [&](QPainter& painter) {
    painter.setBrush(color);
    for (const int y : {3, 7, 11}) painter.drawRoundedRect(QRectF(2, y, 12, 2), 1, 1);
  });
  return icon;
}

// `text` with places where a line may break inside long words (a link, a file name without
// spaces): after each "/", and within a run of 20 characters with no break, so that the line
// wraps within the window instead of widening it. The marks (U+200B) show as nothing.
QString breakable(const QString& text) {
  constexpr QChar kBreak(0x200B);
  QString out;
  out.reserve(text.size() + text.size() / 8);
  int run = 0;
  for (const QChar c : text) {
    out += c;
    if (c.isSpace()) {
      run = 0;
    } else if (c == u'/' || ++run >= 20) {
      // Not inside a surrogate pair: the mark goes after its second half.
      if (!c.isHighSurrogate()) {
        out += kBreak;
        run = 0;
      }
    }
  }
  return out;
}

// A plain top-level widget is a "client" area to assistive technology; this one is a window, and
// says so, as a main window or a dialog does.
QAccessibleInterface* windowInterface(const QString& key, QObject* object) {
  if (key != QLatin1String("meadow::LibraryWindow")) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// A cross in the text's colour, drawn at each pixel ratio so that it stays sharp on a screen of
// two or three pixels a point (the styles' own close pictures are small bitmaps).
QIcon dismissIcon(const QColor& color) {
  QIcon icon;
  addDrawnPicture(icon, kDismissSize, [&](QPainter& painter) {
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3, 3), QPointF(kDismissSize - 3, kDismissSize - 3));
    painter.drawLine(QPointF(kDismissSize - 3, 3), QPointF(3, kDismissSize - 3));
  });
  return icon;
}

}  // namespace

LibraryWindow::LibraryWindow(QAbstractItemModel* characters, const Menu& menu)
    : QWidget(nullptr, Qt::Window), picker_(new QComboBox(this)), pickerWidget_(picker_.data()) {
  static const bool factory = (QAccessible::installFactory(windowInterface), true);
  (void)factory;
  setWindowTitle(QStringLiteral("Wanderkin \u00B7 ") + textOf(kLibraryTitle));
  setAccessibleName(windowTitle());
  // The window's keys (Ctrl+O, Ctrl+Q) and its menu: the menu button holds every item, and so
  // does a right click anywhere on the window.
  for (QAction* item : {menu.choose, menu.startAtLogin, menu.hidePets, menu.quit}) {
    if (item != nullptr) addAction(item);
  }
  setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  drop_ = new DropView(this);
  connect(drop_, &DropView::onDrop, this, [this](const std::string& path) {
    if (onDrop) onDrop(path);
  });
  outer->addWidget(drop_);

  auto* column = new QVBoxLayout(drop_);
  column->setContentsMargins(16, 12, 16, 10);

  // The text, and the menu button in the top right corner, where GNOME's applications have theirs.
  auto* top = new QHBoxLayout;
  intro_ = new QLabel(textOf(kDropHint));
  intro_->setWordWrap(true);
  intro_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  top->addWidget(intro_, 1);
  menuButton_ = new QToolButton;
  menuButton_->setIcon(menuIcon(palette().color(QPalette::ButtonText)));
  menuButton_->setAutoRaise(true);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  // The three bars say "menu" by themselves, without the arrow Qt adds.
  menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  menuButton_->setAccessibleName(textOf(kMenu, "Menu"));
  menuButton_->setToolTip(menuButton_->accessibleName());
  menu_ = new QMenu(menuButton_);
  if (menu.choose != nullptr) menu_->addAction(menu.choose);
  menu_->addSeparator();
  for (QAction* item : {menu.startAtLogin, menu.hidePets}) {
    if (item != nullptr) menu_->addAction(item);
  }
  menu_->addSeparator();
  if (menu.quit != nullptr) menu_->addAction(menu.quit);
  menuButton_->setMenu(menu_);
  top->addWidget(menuButton_, 0, Qt::AlignTop);
  column->addLayout(top);
  column->addSpacing(4);

  choose_ = new QPushButton(textOf(kChoosePack));
  choose_->setAccessibleName(choose_->text());
  connect(choose_, &QPushButton::clicked, this, [this] {
    if (onBrowse) onBrowse();
  });
  column->addWidget(choose_);

  filter_ = new QLineEdit;
  filter_->setPlaceholderText(textOf(kFilter, "Filter characters"));
  filter_->setAccessibleName(filter_->placeholderText());
  filter_->setClearButtonEnabled(true);
  filter_->setVisible(false);
  connect(filter_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
  connect(filter_, &QLineEdit::returnPressed, this, [this] {
    if (show_->isEnabled() && onShow) onShow();
  });
  column->addWidget(filter_);

  auto* row = new QHBoxLayout;
  picker_->setModel(characters);
  picker_->setAccessibleName(textOf(kSavedCharacters, "Saved characters"));
  // Over AT-SPI a combo box is named by its choice: this says what it chooses from.
  picker_->setAccessibleDescription(picker_->accessibleName());
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  picker_->setMinimumContentsLength(12);
  picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Its list as a list that scrolls, kListRows rows high, also in the styles (Fusion among
  // them) that would open it as a menu over the picker, as high as the screen with fifty names.
  picker_->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  // With its scroll bar, which the list was made without while it was to be a menu.
  picker_->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  picker_->installEventFilter(this);
  connect(picker_, &QComboBox::currentIndexChanged, this, [this] { updateShowEnabled(); });
  row->addWidget(picker_, 1);
  show_ = new QPushButton(textOf(kShow));
  show_->setAccessibleName(show_->text());
  connect(show_, &QPushButton::clicked, this, [this] {
    if (onShow) onShow();
  });
  row->addWidget(show_);
  remove_ = new QPushButton(textOf(kRemove, "Remove…"));
  remove_->setAccessibleName(remove_->text());
  remove_->setEnabled(false);
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (onRemove) onRemove();
  });
  row->addWidget(remove_);
  column->addLayout(row);

  // The status line, and beneath it what failed and why, each failure wrapping as far as it must.
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setAccessibleName(textOf(kStatus, "Status"));
  column->addWidget(status_);
  failures_ = new QVBoxLayout;
  failures_->setSpacing(2);
  column->addLayout(failures_);
  column->addStretch(1);

  // Show answers Enter while the picker has the keyboard (eventFilter); Escape closes the window
  // (keyPressEvent). F10 opens the menu, as it opens the main menu in GNOME's applications and a
  // menu bar in KDE's: a shortcut, not an action, as the window's actions are its right-click menu.
  connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this, [this] {
    QMetaObject::invokeMethod(menuButton_, &QToolButton::showMenu, Qt::QueuedConnection);
  });
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    show_->setDefault(now == pickerWidget_ || now == filter_);
  });

  setTabOrder(choose_, filter_);
  setTabOrder(filter_, picker_);
  setTabOrder(picker_, show_);
  setTabOrder(show_, remove_);
  setTabOrder(remove_, menuButton_);

  // The default size, or what the content needs where that is more; never less than it needs.
  layout()->setSizeConstraint(QLayout::SetMinimumSize);
  resize(sizeHint().expandedTo(QSize(kDefaultWidth, kDefaultHeight)));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(width() / 2, height() / 2));
  }
  pickerChanged();
}

LibraryWindow::~LibraryWindow() {
  // Qt's own part of the destruction moves the focus on, when this part is gone already.
  disconnect(focusWatch_);
}

void LibraryWindow::setStatus(const QString& text) {
  status_->setText(text);
  // Read out as what it says; while it says nothing, as what it is.
  status_->setAccessibleName(text.isEmpty() ? textOf(kStatus, "Status") : text);
}

void LibraryWindow::setFailures(const std::vector<Failure>& failures) {
  while (QLayoutItem* item = failures_->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* part = row->takeAt(0)) {
        // Later: the dismiss button that asked for this is still in its click.
        if (QWidget* widget = part->widget()) {
          widget->hide();
          widget->deleteLater();
        }
        delete part;
      }
    }
    delete item;
  }
  for (std::size_t i = 0; i < failures.size(); ++i) {
    auto* row = new QHBoxLayout;
    auto* line = new QLabel(breakable(failures[i].shown));
    line->setTextFormat(Qt::PlainText);  // file names and the tool's words, never markup
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setToolTip(plainToolTip(failures[i].detail));
    line->setAccessibleDescription(failures[i].detail);
    // As wide as the row lets it be, and as high as its text needs at that width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    line->setSizePolicy(policy);
    row->addWidget(line, 1);
    auto* dismiss = new QToolButton;
    dismiss->setIcon(dismissIcon(palette().color(QPalette::ButtonText)));
    dismiss->setIconSize(QSize(kDismissSize, kDismissSize));
    dismiss->setAutoRaise(true);
    dismiss->setAccessibleName(textOf(kDismiss, "Dismiss"));
    dismiss->setToolTip(dismiss->accessibleName());
    connect(dismiss, &QToolButton::clicked, this, [this, i] {
      if (onDismiss) onDismiss(i);
    });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    failures_->addLayout(row);
  }
  const QString newest = failures.empty() ? QString() : failures.front().shown;
  if (!newest.isEmpty() && newest != firstFailure_) {
    // Said aloud by a screen reader: the status line, which names the failure, has changed.
    status_->setAccessibleDescription(newest);
    QAccessibleEvent changed(status_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(status_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  } else if (newest.isEmpty()) {
    status_->setAccessibleDescription(QString());
  }
  firstFailure_ = newest;
  fitHeight();
  // Once the new lines have their fonts and the layout has taken them in.
  QTimer::singleShot(0, this, [this] { fitHeight(); });
}

void LibraryWindow::fitHeight() {
  // Longer failures need more room than the window has: it grows to show them whole.
  QLayout* whole = layout();
  whole->invalidate();
  whole->activate();
  const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  // It gives back what it took once the failures need less, unless the user has resized it since.
  const int wanted = std::max(needed, kDefaultHeight);
  if (needed > height() || (height() == grownTo_ && wanted < height())) {
    resize(width(), wanted);
    grownTo_ = wanted;
  }
}

std::vector<QLabel*> LibraryWindow::failureLines() const {
  std::vector<QLabel*> lines;
  for (int i = 0; i < failures_->count(); ++i) {
    QLayout* row = failures_->itemAt(i)->layout();
    if (auto* line = qobject_cast<QLabel*>(row->itemAt(0)->widget())) lines.push_back(line);
  }
  return lines;
}

std::vector<QToolButton*> LibraryWindow::dismissButtons() const {
  std::vector<QToolButton*> buttons;
  for (int i = 0; i < failures_->count(); ++i) {
    QLayout* row = failures_->itemAt(i)->layout();
    if (auto* button = qobject_cast<QToolButton*>(row->itemAt(1)->widget())) {
      buttons.push_back(button);
    }
  }
  return buttons;
}

QComboBox* LibraryWindow::picker() const { return picker_; }

void LibraryWindow::pickerChanged() {
  // More characters than the picker's list shows at once: typing narrows them down.
  const bool many = picker_->count() > kListRows;
  filter_->setVisible(many);
  if (!many) filter_->clear();
  applyFilter();
}

void LibraryWindow::applyFilter() {
  auto* list = qobject_cast<QListView*>(picker_->view());
  if (list == nullptr) return;
  const QString wanted = filter_->text().trimmed();
  int firstShown = -1;
  for (int i = 0; i < picker_->count(); ++i) {
    const bool shown =
        wanted.isEmpty() || picker_->itemText(i).contains(wanted, Qt::CaseInsensitive);
    list->setRowHidden(i, !shown);
    if (shown && firstShown < 0) firstShown = i;
  }
  // The list is as high as its first maxVisibleItems rows, those the filter hides among them
  // (which take no room): it reaches as far as the first kListRows that it shows.
  int reach = picker_->count(), shownRows = 0;
  for (int i = 0; i < picker_->count(); ++i) {
    if (!list->isRowHidden(i) && ++shownRows == kListRows) {
      reach = i + 1;
      break;
    }
  }
  picker_->setMaxVisibleItems(std::max(reach, kListRows));
  // The choice stays on a character that the filter shows.
  const int current = picker_->currentIndex();
  if (current < 0 || list->isRowHidden(current)) picker_->setCurrentIndex(firstShown);
  updateShowEnabled();
}

void LibraryWindow::setShowEnabled(bool on) {
  showWanted_ = on;
  updateShowEnabled();
}

void LibraryWindow::updateShowEnabled() {
  auto* list = qobject_cast<QListView*>(picker_->view());
  const int current = picker_->currentIndex();
  const bool visible = current >= 0 && (list == nullptr || !list->isRowHidden(current));
  show_->setEnabled(showWanted_ && visible);
}

void LibraryWindow::setRemoveEnabled(bool on) { remove_->setEnabled(on); }

void LibraryWindow::keyPressEvent(QKeyEvent* event) {
  // Escape reaches the window only once no part of it took it: an open list of the picker is a
  // window of its own, and closes by itself first. (A shortcut would come before the list.)
  if (event->matches(QKeySequence::Cancel)) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void LibraryWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose) onClose();
}

bool LibraryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pickerWidget_ && event->type() == QEvent::KeyPress && picker_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !picker_->view()->isVisible()) {
      if (show_->isEnabled() && onShow) onShow();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LibraryWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && menuButton_ != nullptr) {
    const QColor text = palette().color(QPalette::ButtonText);
    menuButton_->setIcon(menuIcon(text));
    for (QToolButton* dismiss : dismissButtons()) dismiss->setIcon(dismissIcon(text));
  }
  QWidget::changeEvent(event);
}

}  // namespace meadow
