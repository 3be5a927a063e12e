#include "toolkit/menus.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOption>
#include <algorithm>

#include "qt_toolkit.h"

using toolkit_qt::ToQString;

namespace toolkit_qt {
namespace {

// The desktop's style, with a menu bar's items no higher than the bar holds: a font whose 12-pixel
// lines are taller than usual (Nimbus Sans, the default sans font of a bare Debian) would make an
// item higher than the bar, and the bar's item would go to its overflow menu.
class TFittedItemsStyle : public QProxyStyle {
 public:
  // A style of its own, of the application's kind: a proxy takes its base style over.
  TFittedItemsStyle() : QProxyStyle(QApplication::style()->name()) {}

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize fitted = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuBarItem) {
      const int frame = pixelMetric(PM_MenuBarPanelWidth, option, widget) +
                        pixelMetric(PM_MenuBarVMargin, option, widget);
      fitted.setHeight(std::min(fitted.height(), TMenuBar::Height - 2 * frame));
    }
    return fitted;
  }

  // An item reached with Alt or F10 is drawn as Windows draws it, highlighted; many styles
  // highlight a bar's item only while its menu is open or the pointer is on it.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuBarItem && widget != nullptr && widget->hasFocus() &&
        (option->state & State_Selected)) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        QStyleOptionMenuItem reached(*item);
        reached.state |= State_Sunken;
        QProxyStyle::drawControl(element, &reached, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

TMenuBar::TMenuBar(QWidget* parent) : QMenuBar(parent) {
  // Windows' menus take 9 points, 12 pixels at 96 dots per inch, like the rest of the form's sizes.
  QFont font = QApplication::font();
  font.setPixelSize(12);
  setFont(font);
  auto* style = new TFittedItemsStyle;
  style->setParent(this);
  setStyle(style);
  // F10 reaches the menu bar as Alt does, the way Windows has it. Qt gives the bar's keyboard mode
  // to a tap of Alt alone, so F10 is handed to the bar as one.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), parent, [this] {
    // The state before each, as a keyboard gives it: Alt is down only when it is released.
    QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(window(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(window(), &release);
  });
  f10->setContext(Qt::WindowShortcut);
}

void TMenuBar::keyPressEvent(QKeyEvent* event) {
  // Enter or Space on an item reached from the keyboard runs it, as a click does, when it has no
  // menu to open; the bar gives the focus back first.
  QAction* reached = activeAction();
  const int key = event->key();
  if (hasFocus() && reached != nullptr && reached->menu() == nullptr &&
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QMenuBar::keyPressEvent(&leave);
    event->accept();
    reached->trigger();
    return;
  }
  QMenuBar::keyPressEvent(event);
}

}  // namespace toolkit_qt

TMainMenu::TMainMenu(TForm& owner, std::string_view name) : impl_(std::make_unique<Impl>()) {
  auto* bar = new toolkit_qt::TMenuBar(owner.Native().window.get());
  bar->setObjectName(ToQString(name));
  owner.Native().window->setMenuBar(bar);
  impl_->bar = bar;
  impl_->form = &owner.Native();
}

TMainMenu::~TMainMenu() = default;

struct TMenuItem::Impl {
  ~Impl() { delete action.data(); }
  QPointer<QAction> action;
};

TMenuItem::TMenuItem(TMainMenu& menu, std::string_view name) : impl_(std::make_unique<Impl>()) {
  toolkit_qt::TMenuBar* bar = menu.Native().bar;
  // The bar measures its items as soon as it has them: they join it once the form is on the screen.
  auto* action = new QAction(bar);
  action->setObjectName(ToQString(name));
  QObject::connect(action, &QAction::triggered, action, [this] { RunHandler(OnClick); });
  impl_->action = action;
  TForm::Impl& form = *menu.Native().form;
  if (form.completed)
    bar->addAction(action);
  else
    form.pendingItems.emplace_back(bar, action);
}

TMenuItem::~TMenuItem() = default;

void TMenuItem::SetCaption(std::string_view caption) { impl_->action->setText(ToQString(caption)); }
