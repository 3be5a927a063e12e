/*
 * Builds the push button, text memo and picture controls on native windows made through
 * TControl::Impl. Clicks and paint requests arrive as messages at the owning form, which calls
 * back the onClick and onDraw functions set here. Changing a memo's wrapping or scroll bars
 * replaces its edit window, so the handle has to be read from Impl at the time of use, not kept. A
 * picture is decoded from a resource into a bitmap when it is loaded, and later paint requests
 * only copy that bitmap.
 */
#include "toolkit/controls.h"

#include <algorithm>
#include <stdexcept>

#include "win32_toolkit.h"
// GDI+ decodes the logo: it comes with every Windows since XP, so nothing ships beside the program.
// clang-format off
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

namespace {

namespace gdiplus = Gdiplus::DllExports;

// Tab leaves the report area for the next control instead of being taken as text.
LRESULT CALLBACK MemoSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR id, DWORD_PTR /*data*/) {
  // The dialog keys ask with this message which keys the control wants for itself. lParam is null
  // when the question concerns no particular key; the flags are dropped just for Tab, so Enter and
  // the arrows still reach the edit control.
  if (message == WM_GETDLGCODE) {
    LRESULT code = DefSubclassProc(hwnd, message, wParam, lParam);
    const auto* keyMessage = reinterpret_cast<const MSG*>(lParam);
    if (keyMessage != nullptr && keyMessage->wParam == VK_TAB &&
        (keyMessage->message == WM_KEYDOWN || keyMessage->message == WM_CHAR))
      code &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
    return code;
  }
  // WM_NCDESTROY is the last message a window gets, so the subclass has to come off here, before
  // the handle dies.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, MemoSubclassProc, id);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// A multi-line edit control decides at creation whether it wraps and which scroll bars it has.
DWORD MemoStyle(bool wordWrap, TScrollStyle scrollBars) {
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | WS_TABSTOP;
  // Without ES_AUTOHSCROLL a multi-line edit control breaks lines at its right edge, so wrapping
  // is the absence of this style.
  if (!wordWrap) style |= ES_AUTOHSCROLL;
  if (scrollBars == TScrollStyle::Vertical || scrollBars == TScrollStyle::Both) style |= WS_VSCROLL;
  if (scrollBars == TScrollStyle::Horizontal || scrollBars == TScrollStyle::Both)
    style |= WS_HSCROLL;
  return style;
}

std::wstring WindowText(HWND hwnd);

// Replaces a memo's edit control by one with its current wrapping and scroll bars, keeping its
// text, place, font and position in the tab order.
void Recreate(TControl::Impl& memo) {
  // The old window lives until the last step, because its text, styles, font and place are read
  // from it. If creation fails, memo.hwnd still names it.
  const HWND old = memo.hwnd;
  RECT bounds{};
  GetWindowRect(old, &bounds);
  // GetWindowRect answers in screen coordinates, but a child is created in its parent's client
  // coordinates. The 2 converts both corners of the rectangle.
  MapWindowPoints(nullptr, memo.form.hwnd, reinterpret_cast<POINT*>(&bounds), 2);
  // These bits may have changed since creation, so they are read from the live window; without
  // ES_READONLY a read-only memo would become editable again.
  const DWORD kept = static_cast<DWORD>(GetWindowLongPtrW(old, GWL_STYLE)) &
                     (WS_VISIBLE | WS_DISABLED | ES_READONLY);
  const HWND created = CreateWindowExW(
      static_cast<DWORD>(GetWindowLongPtrW(old, GWL_EXSTYLE)), L"EDIT", WindowText(old).c_str(),
      WS_CHILD | kept | MemoStyle(memo.wordWrap, memo.scrollBars), bounds.left, bounds.top,
      bounds.right - bounds.left, bounds.bottom - bounds.top, memo.form.hwnd,
      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(GetDlgCtrlID(old))), GetModuleHandleW(nullptr),
      nullptr);
  if (created == nullptr) throw std::runtime_error("Cannot create the text box again");
  SendMessageW(created, WM_SETFONT, static_cast<WPARAM>(SendMessageW(old, WM_GETFONT, 0, 0)),
               FALSE);
  SetWindowSubclass(created, MemoSubclassProc, 0, 0);
  // Placed directly behind the old window, the new one inherits its tab position once the old one
  // is destroyed.
  SetWindowPos(created, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Otherwise the form would hold a dead handle and give the focus to its first control instead.
  if (memo.form.lastFocus == old) memo.form.lastFocus = created;
  memo.hwnd = created;
  DestroyWindow(old);
}

// The buffer has room for the terminating null and is then cut to the count really copied: "abc"
// takes 4 characters and ends as 3, and an empty window gives an empty string.
std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

struct TStreamRelease {
  void operator()(IStream* stream) const noexcept { stream->Release(); }
};

struct TImageDispose {
  void operator()(Gdiplus::GpImage* image) const noexcept { gdiplus::GdipDisposeImage(image); }
};

// Ties GDI+ startup and shutdown to a scope. If startup fails the constructor throws, the
// destructor does not run, and so no shutdown goes unmatched.
class TGdiplusSession {
 public:
  TGdiplusSession() {
    const Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok)
      throw std::runtime_error("Cannot start GDI+");
  }
  ~TGdiplusSession() { Gdiplus::GdiplusShutdown(token_); }
  TGdiplusSession(const TGdiplusSession&) = delete;
  TGdiplusSession& operator=(const TGdiplusSession&) = delete;

 private:
  ULONG_PTR token_ = 0;
};

// The background is filled first because the picture may be smaller than the box; with no picture
// loaded, that fill is all that is drawn.
void DrawPicture(const TControl::Impl& image, const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, image.form.Background());
  if (!image.picture) return;
  const HDC source = CreateCompatibleDC(item.hDC);
  const HGDIOBJ previous = SelectObject(source, image.picture.get());
  // From the top-left corner, not fitted to the box: whatever lies beyond it is cut off. At 96 dots
  // per inch a pixel of the picture is a pixel on the screen; on a denser display it grows with
  // every other length of the window.
  const LONG boxWidth = item.rcItem.right - item.rcItem.left;
  const LONG boxHeight = item.rcItem.bottom - item.rcItem.top;
  if (image.form.dpi == 96) {
    // A 200 by 50 picture in a 120 by 80 box copies 120 by 50 pixels.
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top,
           std::min<LONG>(image.pictureSize.cx, boxWidth),
           std::min<LONG>(image.pictureSize.cy, boxHeight), source, 0, 0, SRCCOPY);
  } else {
    SetStretchBltMode(item.hDC, HALFTONE);
    // HALFTONE mode requires the brush origin to be set again afterwards, or the brush pattern may
    // be misaligned.
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchBlt(item.hDC, item.rcItem.left, item.rcItem.top,
               image.form.Scaled(static_cast<int>(image.pictureSize.cx)),
               image.form.Scaled(static_cast<int>(image.pictureSize.cy)), source, 0, 0,
               image.pictureSize.cx, image.pictureSize.cy, SRCCOPY);
  }
  // The bitmap belongs to image.picture and must be out of the device context before that is
  // deleted.
  SelectObject(source, previous);
  DeleteDC(source);
}

}  // namespace

TButton::TButton(TForm& owner, std::string_view /*name*/)
    : TControl(std::make_unique<Impl>(owner, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP)) {
  // OnClick is looked up at each click, so it may be assigned or replaced after construction, and
  // an empty one is ignored.
  Native().onClick = [this] {
    if (OnClick) OnClick();
  };
}

void TButton::SetCaption(std::string_view caption) {
  SetWindowTextW(Native().hwnd, utf16::ShownWide(caption).c_str());
}

// The setters below compare against the fields in Impl, so the style given here has to agree with
// the initial values of wordWrap and scrollBars.
TMemo::TMemo(TForm& owner, std::string_view /*name*/)
    : TControl(std::make_unique<Impl>(owner, L"EDIT", MemoStyle(true, TScrollStyle::None),
                                      WS_EX_CLIENTEDGE)) {
  SetWindowSubclass(Native().hwnd, MemoSubclassProc, 0, 0);
}

void TMemo::SetReadOnly(bool readOnly) {
  SendMessageW(Native().hwnd, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
  // A read-only edit control asks its parent for colours with WM_CTLCOLORSTATIC; the form checks
  // this flag there.
  Native().whiteWhenReadOnly = readOnly;
  InvalidateRect(Native().hwnd, nullptr, TRUE);
}

void TMemo::SetWordWrap(bool wordWrap) {
  // An unchanged value returns early, since a new edit window loses the caret position, selection
  // and undo history.
  if (wordWrap == Native().wordWrap) return;
  Native().wordWrap = wordWrap;
  Recreate(Native());
}

void TMemo::SetScrollBars(TScrollStyle scrollBars) {
  if (scrollBars == Native().scrollBars) return;
  Native().scrollBars = scrollBars;
  Recreate(Native());
}

void TMemoLines::Clear() {
  TControl::Impl& memo = memo_.Native();
  SetWindowTextW(memo.hwnd, L"");
  memo.lineCount = 0;
}

// lineCount counts calls rather than looking at the text, so an empty first line still gets its
// break: adding "" and then "a" gives a blank line followed by "a". The whole text is read and
// written back on each call.
void TMemoLines::Add(std::string_view line) {
  TControl::Impl& memo = memo_.Native();
  std::wstring text = WindowText(memo.hwnd);
  if (memo.lineCount > 0) text += L"\r\n";
  text += utf16::ShownWide(line);
  SetWindowTextW(memo.hwnd, text.c_str());
  ++memo.lineCount;
}

TImage::TImage(TForm& owner, std::string_view /*name*/)
    : TControl(std::make_unique<Impl>(owner, L"STATIC", SS_OWNERDRAW)) {
  Native().onDraw = [this](const DRAWITEMSTRUCT& item) { DrawPicture(Native(), item); };
}

// Finds the resource, wraps its bytes in a stream, decodes them and keeps a GDI bitmap. Each
// failure throws before the image is touched, so a previously loaded picture stays.
void TImage::LoadJpegResource(std::string_view resourceName) {
  const std::string failure = "Cannot load the picture " + std::string(resourceName);
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, utf16::ShownWide(resourceName).c_str(), RT_RCDATA);
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) throw std::runtime_error(failure);

  const std::unique_ptr<IStream, TStreamRelease> stream(
      SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, found)));
  if (!stream) throw std::runtime_error(failure);
  // Declared before the decoded bitmap so that it is destroyed after it: GDI+ objects must be gone
  // before shutdown. The HBITMAP is a plain GDI object and outlives the session.
  const TGdiplusSession session;
  Gdiplus::GpBitmap* decoded = nullptr;
  if (gdiplus::GdipCreateBitmapFromStream(stream.get(), &decoded) != Gdiplus::Ok)
    throw std::runtime_error(failure);
  const std::unique_ptr<Gdiplus::GpImage, TImageDispose> bitmap(decoded);
  UINT width = 0;
  UINT height = 0;
  HBITMAP handle = nullptr;
  if (gdiplus::GdipGetImageWidth(bitmap.get(), &width) != Gdiplus::Ok ||
      gdiplus::GdipGetImageHeight(bitmap.get(), &height) != Gdiplus::Ok ||
      gdiplus::GdipCreateHBITMAPFromBitmap(decoded, &handle, 0xFF000000) != Gdiplus::Ok)
    throw std::runtime_error(failure);

  Impl& image = Native();
  // reset frees any earlier bitmap. The size has to change along with it, because DrawPicture
  // copies by pictureSize.
  image.picture.reset(handle);
  image.pictureSize = {static_cast<LONG>(width), static_cast<LONG>(height)};
  InvalidateRect(image.hwnd, nullptr, TRUE);
}
