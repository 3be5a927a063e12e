/*
 * Runs forms and the common part of controls on Win32 windows. A form hands its Impl to the window
 * at creation, and FormProc uses that link to route messages to HandleMessage. Controls join their
 * form's list when constructed and leave it when destroyed, so they must go before the form does;
 * the form finds them there by handle to deliver clicks, drawing and colours. Sizes and fonts are
 * kept unscaled and converted with the form's current dpi, which lets them be applied again
 * whenever the display density changes.
 */
#include "toolkit/form.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <stdexcept>

#include "toolkit/application.h"
#include "win32_toolkit.h"

namespace toolkit_win32 {

// Font heights are given for 96 dots per inch: a Height of 12 at 144 dpi becomes MulDiv(12, 144,
// 96) = 18, stored as -18. The returned handle owns the font, so it must outlive its use by any
// window.
TFontHandle MakeFont(const TFont& font, UINT dpi) {
  LOGFONTW description{};
  // Negative: the character height, without leading.
  description.lfHeight = -MulDiv(font.Height, static_cast<int>(dpi), 96);
  description.lfWeight = FW_NORMAL;
  // The texts are Russian: a face that lacks Cyrillic (the Western MS Sans Serif) would draw them
  // as bars, so the system is to take the named face where it has the letters, another otherwise.
  description.lfCharSet = RUSSIAN_CHARSET;
  const std::wstring face = utf16::ShownWide(font.Name);
  // At most 31 characters are copied into the zeroed structure, so a longer face name is cut and
  // the terminating null remains.
  wcsncpy(description.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT handle = CreateFontIndirectW(&description);
  if (handle == nullptr) throw std::runtime_error("Cannot create the font " + font.Name);
  return TFontHandle(handle);
}

// GetDpiForWindow is looked up at run time because older Windows versions lack it, and a direct
// import would keep the program from starting there. The fallbacks are the screen's density and
// finally 96, so the result is never zero.
UINT DpiOf(HWND hwnd) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr && hwnd != nullptr)
    if (const UINT dpi = getDpiForWindow(hwnd); dpi != 0) return dpi;
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace toolkit_win32

namespace {

// The frame around a client area at the window's dots per inch: its title bar and menu bar grow
// with it where the system scales them (per-monitor awareness, version 2).
void AdjustForDpi(RECT& frame, DWORD style, bool menu, DWORD exStyle, UINT dpi) {
  using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<TAdjust>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32"), "AdjustWindowRectExForDpi")));
  // The fallback knows nothing of dpi and may misjudge the frame; ApplyClientSize measures the
  // real client area afterwards and corrects the difference.
  if (adjustForDpi != nullptr && adjustForDpi(&frame, style, menu, exStyle, dpi)) return;
  AdjustWindowRectEx(&frame, style, menu, exStyle);
}

// Links a window to its Impl through the window's user data. The link is made at WM_NCCREATE and
// cut at WM_NCDESTROY; messages outside that span get the default handling.
LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    form = static_cast<TForm::Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here rather than after CreateWindowExW returns, because HandleMessage already uses hwnd
    // for messages sent during creation.
    form->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // With the handle cleared, the destructor of Impl does not destroy the window a second time.
    form->hwnd = nullptr;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  // Nothing may unwind through the system's frames that called us.
  try {
    return form->HandleMessage(message, wParam, lParam);
  } catch (...) {
    TApplication::Current().ShowException(std::current_exception());
    return 0;
  }
}

// The path of the single file a drop carries, or nothing when it carries several or a folder.
std::optional<std::string> DroppedFile(HDROP drop) {
  // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 1) return std::nullopt;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length == 0) return std::nullopt;
  // The reported length leaves out the terminating null, so the buffer has one character more and
  // is trimmed after the copy.
  std::wstring path(length + 1, L'\0');
  DragQueryFileW(drop, 0, path.data(), length + 1);
  path.resize(length);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Only a confirmed folder is refused; a path whose attributes cannot be read is still passed on
  // to the handler.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return utf16::NameUtf8(path);
}

constexpr DWORD SingleBorderStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD SizeableStyle = WS_OVERLAPPEDWINDOW;

}  // namespace

TForm::Impl::~Impl() {
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

// Sizes the outer window so that its client area matches the requested size. A negative
// clientWidth means that no size was requested, and the window is left as it is.
void TForm::Impl::ApplyClientSize() {
  if (clientWidth < 0 || hwnd == nullptr) return;
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const int targetWidth = Scaled(clientWidth);
  const int targetHeight = Scaled(clientHeight);
  RECT frame{0, 0, targetWidth, targetHeight};
  AdjustForDpi(frame, style, GetMenu(hwnd) != nullptr, exStyle, dpi);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  constexpr UINT ResizeOnly = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(hwnd, nullptr, 0, 0, width, height, ResizeOnly);
  // A menu bar that wraps onto a second line is taller than AdjustWindowRectEx assumes.
  RECT client{};
  GetClientRect(hwnd, &client);
  // If the menu wraps and takes 20 pixels more, a target height of 400 yields a client height of
  // 380, and the window grows by the missing 20.
  if (client.right != targetWidth || client.bottom != targetHeight) {
    width += targetWidth - client.right;
    height += targetHeight - client.bottom;
    SetWindowPos(hwnd, nullptr, 0, 0, width, height, ResizeOnly);
  }
}

void TForm::Impl::DpiChanged(UINT newDpi, const RECT& suggested) {
  // The new density must be in place first, because the fonts and bounds below are computed from
  // it.
  dpi = newDpi;
  // The controls still use the old font, so it is held until the function returns, after they have
  // received their new one.
  const toolkit_win32::TFontHandle previous = std::move(font);
  if (logicalFont) font = toolkit_win32::MakeFont(*logicalFont, dpi);
  for (TControl::Impl* control : controls) {
    control->ApplyFont();
    control->ApplyBounds();
  }
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The suggested rectangle supplies the position; the size is then worked out afresh from the
  // unscaled values, so rounding does not build up over several moves between displays.
  ApplyClientSize();
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Compares with each control's present handle, so a memo is still found after its edit window was
// replaced. Returns null for a null or unknown handle.
TControl::Impl* TForm::Impl::ControlOf(HWND child) const {
  if (child == nullptr) return nullptr;
  const auto found = std::find_if(controls.begin(), controls.end(),
                                  [child](const TControl::Impl* c) { return c->hwnd == child; });
  return found == controls.end() ? nullptr : *found;
}

HBRUSH TForm::Impl::Background() const {
  return GetSysColorBrush(color == TColor::BtnFace ? COLOR_BTNFACE : COLOR_WINDOW);
}

LRESULT TForm::Impl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const auto from = reinterpret_cast<HWND>(lParam);
      // A non-null lParam marks a notification from a control; menu and dialog-key commands carry
      // null. Notifications other than clicks, such as text changes, end here.
      if (from != nullptr) {
        if (HIWORD(wParam) == BN_CLICKED)
          if (const TControl::Impl* control = ControlOf(from)) RunHandler(control->onClick);
        return 0;
      }
      // Enter, passed on by IsDialogMessage, presses the button that has the focus.
      if (LOWORD(wParam) == IDOK) {
        if (const TControl::Impl* control = ControlOf(GetFocus())) RunHandler(control->onClick);
        return 0;
      }
      if (menu != nullptr && menu->Command(LOWORD(wParam))) return 0;
      break;
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (const TControl::Impl* control = ControlOf(item.hwndItem); control && control->onDraw) {
        control->onDraw(item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      // A read-only edit control would take the form's grey; the report area stays white.
      const TControl::Impl* control = ControlOf(reinterpret_cast<HWND>(lParam));
      if (control != nullptr && control->whiteWhenReadOnly) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        // The two colours apply to the text itself, while the returned brush fills the rest of the
        // control. It is a system brush, so nobody has to delete it.
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    }
    // The window class has no background brush, so the form fills itself here; a new colour
    // therefore needs only a repaint.
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, Background());
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        // Remembered while the focus is still on the child, so that WM_SETFOCUS can give it back
        // when the form is activated again.
        if (focus != nullptr && IsChild(hwnd, focus)) lastFocus = focus;
      }
      break;
    case WM_SETFOCUS: {
      // The form passes the focus on to the control that had it last, or the first in tab order.
      HWND target = lastFocus != nullptr && IsChild(hwnd, lastFocus)
                        ? lastFocus
                        : GetNextDlgTabItem(hwnd, nullptr, FALSE);
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case WM_DROPFILES: {
      const auto drop = reinterpret_cast<HDROP>(wParam);
      // The path is copied out before DragFinish frees the drop's memory, so the handler can run
      // after that.
      const std::optional<std::string> path = DroppedFile(drop);
      DragFinish(drop);
      if (path && form.OnDropFile) RunHandler([&] { form.OnDropFile(*path); });
      return 0;
    }
    case WM_DPICHANGED:
      DpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      // The window lives on, hidden, until its form is destroyed, so its controls stay valid.
      ShowWindow(hwnd, SW_HIDE);
      if (mainForm) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Creates the child with no size; it takes up space once SetBounds is called. It joins the form's
// list only after creation succeeded, since a constructor that throws runs no destructor to take
// it out again.
TControl::Impl::Impl(TForm& owner, const wchar_t* windowClass, DWORD style, DWORD exStyle)
    : form(owner.Native()) {
  const UINT id = form.nextControlId++;
  hwnd = CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                         form.hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) throw std::runtime_error("Cannot create a control");
  form.controls.push_back(this);
  const HGDIOBJ font = form.font ? form.font.get() : GetStockObject(DEFAULT_GUI_FONT);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void TControl::Impl::ApplyBounds() const {
  // bounds.right and bounds.bottom hold the width and height, not the far edges, as SetBounds
  // stores them. A control never placed is skipped.
  if (placed)
    MoveWindow(hwnd, form.Scaled(bounds.left), form.Scaled(bounds.top), form.Scaled(bounds.right),
               form.Scaled(bounds.bottom), TRUE);
}

// A control's own font wins over the form's, and the stock GUI font serves when neither is set. If
// MakeFont throws, the control keeps the font it had.
void TControl::Impl::ApplyFont() {
  // The font a control had is deleted only once it has the new one.
  if (font) {
    toolkit_win32::TFontHandle handle = toolkit_win32::MakeFont(*font, form.dpi);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(handle.get()), TRUE);
    ownFont = std::move(handle);
    return;
  }
  const HGDIOBJ shown = form.font ? form.font.get() : GetStockObject(DEFAULT_GUI_FONT);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(shown), TRUE);
}

TControl::Impl::~Impl() {
  // Taken out of the list before its window is destroyed, so messages sent during destruction
  // cannot reach a half-destroyed control.
  std::erase(form.controls, this);
  if (form.lastFocus == hwnd) form.lastFocus = nullptr;
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

TControl::TControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  impl_->bounds = {left, top, width, height};
  impl_->placed = true;
  impl_->ApplyBounds();
}

void TControl::SetFont(const TFont& font) {
  impl_->font = font;
  impl_->ApplyFont();
}

void TControl::SetAccessibleName(std::string_view name) {
  // A screen reader names a static control after its text; an owner-drawn one does not show it.
  // The edit control's own text is its content, so a report area is left to its content.
  if (impl_->onDraw) SetWindowTextW(impl_->hwnd, utf16::ShownWide(name).c_str());
}

TForm::TForm(std::string_view name) : impl_(std::make_unique<Impl>(*this)) {
  // One window class per form class, named after it as the form's class is.
  const std::wstring className = L"T" + utf16::ShownWide(name);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // A second form of the same name finds the class already registered and reuses it. After a
  // failed lookup the structure is cleared and filled anew.
  if (!GetClassInfoExW(instance, className.c_str(), &windowClass)) {
    windowClass = WNDCLASSEXW{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), LR_SHARED));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className.c_str();
    if (RegisterClassExW(&windowClass) == 0)
      throw std::runtime_error("Cannot register the window class of " + std::string(name));
  }
  // Without WS_VISIBLE the window stays hidden until Show. The last argument is the Impl pointer
  // that FormProc picks up at WM_NCCREATE.
  const HWND created = CreateWindowExW(0, className.c_str(), L"", SizeableStyle | WS_CLIPCHILDREN,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                       nullptr, nullptr, instance, impl_.get());
  if (created == nullptr || impl_->hwnd == nullptr)
    throw std::runtime_error("Cannot create the window " + std::string(name));
  // The density can be read only once the window exists, and it must be known before sizes or
  // fonts are applied.
  impl_->dpi = toolkit_win32::DpiOf(impl_->hwnd);
}

TForm::~TForm() = default;

void TForm::SetCaption(std::string_view caption) {
  SetWindowTextW(impl_->hwnd, utf16::ShownWide(caption).c_str());
}

void TForm::SetClientSize(int width, int height) {
  impl_->clientWidth = width;
  impl_->clientHeight = height;
  impl_->ApplyClientSize();
}

void TForm::SetBorderStyle(TBorderStyle style) {
  const HWND hwnd = impl_->hwnd;
  // Both style sets are removed before one is added, so changing from sizeable to single also
  // drops the sizing frame and the maximize box. Other bits, such as visibility, survive.
  const DWORD kept =
      static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & ~(SingleBorderStyle | SizeableStyle);
  const DWORD border = style == TBorderStyle::Single ? SingleBorderStyle : SizeableStyle;
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(kept | border));
  // Windows caches the frame, so a style change takes effect only with SWP_FRAMECHANGED. The new
  // frame may differ in thickness, hence the fresh client size below.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  impl_->ApplyClientSize();
}

// Only stored; Show reads it the first time the form appears.
void TForm::SetPosition(TPosition position) { impl_->position = position; }

void TForm::SetColor(TColor color) {
  impl_->color = color;
  InvalidateRect(impl_->hwnd, nullptr, TRUE);
}

void TForm::SetFont(const TFont& font) {
  impl_->logicalFont = font;
  // Keeps the old font alive until the controls that use it have switched. Controls with a font of
  // their own are left alone.
  const toolkit_win32::TFontHandle previous = std::move(impl_->font);
  impl_->font = toolkit_win32::MakeFont(font, impl_->dpi);
  for (TControl::Impl* control : impl_->controls)
    if (!control->font) control->ApplyFont();
}

void TForm::SetTabOrder(std::initializer_list<const TControl*> controls) {
  // The dialog keys follow the children's z-order, so the named controls go first, in order.
  HWND previous = HWND_TOP;
  // For A, B, C: A goes to the top, B behind A and C behind B, while unnamed controls follow after
  // them. Each named control also becomes a tab stop, even if it was created without one.
  for (const TControl* control : controls) {
    const HWND hwnd = control->Native().hwnd;
    SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | WS_TABSTOP);
    SetWindowPos(hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = hwnd;
  }
}

void TForm::Show() {
  Impl& form = *impl_;
  // The final size has to be set before centring, which is computed from the outer frame: 800 wide
  // on a 1920 screen gives a left edge of 560. Later calls leave the window where the user put it.
  form.ApplyClientSize();
  if (!form.shownBefore && form.position == TPosition::DesktopCenter) {
    RECT frame{};
    GetWindowRect(form.hwnd, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(form.hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  form.shownBefore = true;
  // Whether files may be dropped is decided at this moment, so a handler assigned after Show has
  // no effect until the next Show.
  DragAcceptFiles(form.hwnd, OnDropFile ? TRUE : FALSE);
  ShowWindow(form.hwnd, SW_SHOWNORMAL);
  UpdateWindow(form.hwnd);
}
