#include "toolkit/menus.h"

#include <QAction>
#include <QMenuBar>

#include "toolkit/qt/qt_toolkit.h"

using toolkit_qt::ToQString;

TMainMenu::TMainMenu(TForm& owner, std::string_view name) : impl_(std::make_unique<Impl>()) {
  QMenuBar* bar = owner.Native().window->menuBar();
  bar->setObjectName(ToQString(name));
  impl_->bar = bar;
}

TMainMenu::~TMainMenu() = default;

struct TMenuItem::Impl {
  ~Impl() { delete action.data(); }
  QPointer<QAction> action;
};

TMenuItem::TMenuItem(TMainMenu& menu, std::string_view name) : impl_(std::make_unique<Impl>()) {
  auto* bar = static_cast<QMenuBar*>(menu.Native().bar.data());
  QAction* action = bar->addAction(QString());
  action->setObjectName(ToQString(name));
  QObject::connect(action, &QAction::triggered, action, [this] { RunHandler(OnClick); });
  impl_->action = action;
}

TMenuItem::~TMenuItem() = default;

void TMenuItem::SetCaption(std::string_view caption) { impl_->action->setText(ToQString(caption)); }
