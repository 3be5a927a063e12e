/*
 * Builds a form's Win32 menu bar and routes its commands to OnClick handlers. The bar attaches
 * itself to the form's window when constructed; each item then appends itself under the next
 * identifier and enters itself in the bar's list, where Command finds it. Items keep a reference
 * to the bar's Impl and use it in their destructors, so they must be destroyed before the bar.
 */
#include "toolkit/menus.h"

#include <algorithm>
#include <stdexcept>

#include "win32_toolkit.h"

TMainMenu::Impl::Impl(TForm::Impl& owner) : form(owner) {
  menu = CreateMenu();
  if (menu == nullptr) throw std::runtime_error("Cannot create the menu bar");
  SetMenu(form.hwnd, menu);
  form.menu = this;
  form.ApplyClientSize();
}

TMainMenu::Impl::~Impl() {
  if (form.menu == this) form.menu = nullptr;
  // Detached first, because a window destroys the menu still assigned to it, and DestroyMenu must
  // be the only call to do so.
  if (form.hwnd != nullptr && GetMenu(form.hwnd) == menu) SetMenu(form.hwnd, nullptr);
  DestroyMenu(menu);
}

bool TMainMenu::Impl::Command(UINT id) const {
  const auto found =
      std::find_if(items.begin(), items.end(), [id](const auto& item) { return item.first == id; });
  if (found == items.end()) return false;
  RunHandler(found->second->OnClick);
  return true;
}

TMainMenu::TMainMenu(TForm& owner, std::string_view /*name*/)
    : impl_(std::make_unique<Impl>(owner.Native())) {}

TMainMenu::~TMainMenu() = default;

struct TMenuItem::Impl {
  TMainMenu::Impl& menu;
  UINT id;
};

namespace {

// The menu bar's height can change with its items, and with it the window around the client area.
void MenuBarChanged(TMainMenu::Impl& menu) {
  if (menu.form.hwnd == nullptr) return;
  DrawMenuBar(menu.form.hwnd);
  menu.form.ApplyClientSize();
}

}  // namespace

TMenuItem::TMenuItem(TMainMenu& menu, std::string_view /*name*/)
    : impl_(std::make_unique<Impl>(Impl{menu.Native(), menu.Native().nextId++})) {
  // A command on the bar itself (MF_STRING, no MF_POPUP): clicking it sends WM_COMMAND.
  if (!AppendMenuW(impl_->menu.menu, MF_STRING, impl_->id, L""))
    throw std::runtime_error("Cannot add a menu item");
  // Entered only once the append has succeeded: a constructor that throws gets no destructor call
  // to take the pointer out again.
  impl_->menu.items.emplace_back(impl_->id, this);
  MenuBarChanged(impl_->menu);
}

TMenuItem::~TMenuItem() {
  std::erase_if(impl_->menu.items, [this](const auto& item) { return item.second == this; });
  DeleteMenu(impl_->menu.menu, impl_->id, MF_BYCOMMAND);
  MenuBarChanged(impl_->menu);
}

void TMenuItem::SetCaption(std::string_view caption) {
  ModifyMenuW(impl_->menu.menu, impl_->id, MF_BYCOMMAND | MF_STRING, impl_->id,
              utf16::ShownWide(caption).c_str());
  MenuBarChanged(impl_->menu);
}
