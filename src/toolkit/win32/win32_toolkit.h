#pragma once

// What the Windows implementation's files share; nothing outside src/toolkit/win32/ includes it.

#include <windows.h>
// These build on <windows.h>, so they come after it.
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "firmware/utf16.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/menus.h"

namespace toolkit_win32 {

// "Name|*.a;*.b|Other|*" becomes "Name\0*.a;*.b\0Other\0*\0\0", the list the file dialogs take.
std::wstring DialogFilterOf(std::string_view filter);

struct TGdiObjectDeleter {
  void operator()(HGDIOBJ object) const noexcept { DeleteObject(object); }
};
using TFontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, TGdiObjectDeleter>;
using TBitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TGdiObjectDeleter>;

// The font at a display's dots per inch; its height is given at 96.
TFontHandle MakeFont(const TFont& font, UINT dpi);

// The dots per inch of the display a window is on: its own where the system knows it per window
// (Windows 10 1607 and later), otherwise the system's.
UINT DpiOf(HWND hwnd);

// A message box with a single OK button; extraStyle adds to the icon's style bits.
void ShowBox(HWND owner, std::string_view text, std::string_view caption, TMessageBoxIcon icon,
             UINT extraStyle);

// The first identifier of the menu items; below it are the controls' and the dialog keys' ones.
constexpr UINT FirstMenuItemId = 1000;

}  // namespace toolkit_win32

struct TControl::Impl {
  Impl(TForm& owner, const wchar_t* windowClass, DWORD style, DWORD exStyle = 0);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Places the control and sets its font at the form's dots per inch.
  void ApplyBounds() const;
  void ApplyFont();

  TForm::Impl& form;
  HWND hwnd = nullptr;
  // Place and font as given, at 96 dots per inch; the window has them scaled to its display.
  RECT bounds{};  // left, top, width, height
  bool placed = false;
  std::optional<TFont> font;
  toolkit_win32::TFontHandle ownFont;  // set once the control has a font of its own

  // What the form passes on: a button's click, an owner-drawn control's paint request, and the
  // background of a read-only edit control.
  std::function<void()> onClick;
  std::function<void(const DRAWITEMSTRUCT&)> onDraw;
  bool whiteWhenReadOnly = false;

  // A memo's line count, so that a line is joined to the text before it only when there is one,
  // and what its edit control was created with.
  int lineCount = 0;
  bool wordWrap = true;
  TScrollStyle scrollBars = TScrollStyle::None;
  // An image's picture, decoded once.
  toolkit_win32::TBitmapHandle picture;
  SIZE pictureSize{};
};

struct TForm::Impl {
  explicit Impl(TForm& owner) : form(owner) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Sizes the window so that the area below its menu bar is exactly the client size asked for.
  void ApplyClientSize();
  // A length given at 96 dots per inch, on this form's display.
  int Scaled(int length) const { return MulDiv(length, static_cast<int>(dpi), 96); }
  // Moved to a display of other dots per inch: every length and font scaled anew.
  void DpiChanged(UINT newDpi, const RECT& suggested);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  TControl::Impl* ControlOf(HWND child) const;
  // The brush of the form's colour.
  HBRUSH Background() const;

  TForm& form;
  HWND hwnd = nullptr;
  int clientWidth = -1;
  int clientHeight = -1;
  TPosition position = TPosition::Default;
  TColor color = TColor::Default;
  bool shownBefore = false;
  bool mainForm = false;  // closing it ends the message loop
  HWND lastFocus = nullptr;
  toolkit_win32::TFontHandle font;
  std::vector<TControl::Impl*> controls;  // in creation order
  TMainMenu::Impl* menu = nullptr;
  UINT nextControlId = 100;
  UINT dpi = 96;
  std::optional<TFont> logicalFont;
};

struct TMainMenu::Impl {
  explicit Impl(TForm::Impl& owner);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Runs the OnClick of the item with the identifier; false when none has it.
  bool Command(UINT id) const;

  TForm::Impl& form;
  HMENU menu = nullptr;
  std::vector<std::pair<UINT, TMenuItem*>> items;
  UINT nextId = toolkit_win32::FirstMenuItemId;
};
