#include "toolkit/menus.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QProxyStyle>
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
