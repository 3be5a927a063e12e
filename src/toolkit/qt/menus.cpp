#include "toolkit/menus.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

#include "toolkit/qt/qt_toolkit.h"

using toolkit_qt::ToQString;

namespace toolkit_qt {

TMenuBar::TMenuBar(QWidget* parent) : QMenuBar(parent) {
  // Windows' menus take 9 points, 12 pixels at 96 dots per inch, like the rest of the form's sizes.
  QFont font = QApplication::font();
  font.setPixelSize(12);
  setFont(font);
}

void TMenuBar::AddItem(QAction* item) {
  addAction(item);
  const int needed = QMenuBar::sizeHint().height();
  if (needed <= height_) return;
  height_ = needed;
  updateGeometry();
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
    bar->AddItem(action);
  else
    form.pendingItems.emplace_back(bar, action);
}

TMenuItem::~TMenuItem() = default;

void TMenuItem::SetCaption(std::string_view caption) { impl_->action->setText(ToQString(caption)); }
