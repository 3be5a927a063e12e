#pragma once

#include <functional>
#include <memory>
#include <string_view>

class TForm;

// A menu bar; it becomes its owner form's menu.
class TMainMenu {
 public:
  TMainMenu(TForm& owner, std::string_view name);
  ~TMainMenu();
  TMainMenu(const TMainMenu&) = delete;
  TMainMenu& operator=(const TMainMenu&) = delete;

  struct Impl;
  Impl& Native() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// An item directly on the menu bar, without a submenu: clicking it runs OnClick.
class TMenuItem {
 public:
  TMenuItem(TMainMenu& menu, std::string_view name);
  ~TMenuItem();
  TMenuItem(const TMenuItem&) = delete;
  TMenuItem& operator=(const TMenuItem&) = delete;

  void SetCaption(std::string_view caption);

  std::function<void()> OnClick;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
