// Forms of the Windows toolkit layer in real windows. Moved between displays of different scale,
// on WM_DPICHANGED, a form's client area, its controls' places and its fonts are scaled anew by
// dpi/96; Tab follows the order the form was given. Needs a display: run by with-xvfb.sh under
// wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/win32/win32_toolkit.h"

namespace {

int FontHeightOf(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (handle == nullptr || GetObjectW(handle, sizeof font, &font) == 0) return 0;
  return font.lfHeight;
}

RECT BoundsIn(HWND control, HWND parent) {
  RECT bounds{};
  GetWindowRect(control, &bounds);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&bounds), 2);
  return {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top};
}

TEST(Win32Dpi, WindowIsScaledAnewWhenItsDisplayChanges) {
  TForm form("FormDpi");
  form.SetBorderStyle(TBorderStyle::Single);
  form.SetClientSize(478, 125);
  form.SetFont({"MS Sans Serif", 11});
  TButton button(form, "Button1");
  button.SetBounds(24, 16, 89, 25);
  button.SetFont({"MS Sans Serif", 13});
  TMemo memo(form, "memo1");
  memo.SetBounds(16, 64, 449, 49);
  form.Show();
  const HWND window = form.Native().hwnd;
  ASSERT_EQ(toolkit_win32::DpiOf(window), 96U) << "the display must start at 96 dots per inch";

  // Worked out by hand: each length times dpi/96, rounded to the nearest pixel, halves up.
  struct Row {
    UINT dpi;
    SIZE client;
    RECT button;  // left, top, width, height
    RECT memo;
    int buttonFont;  // LOGFONT height: the character height, negative
    int memoFont;
  };
  const Row rows[] = {
      {144, {717, 188}, {36, 24, 134, 38}, {24, 96, 674, 74}, -20, -17},
      {192, {956, 250}, {48, 32, 178, 50}, {32, 128, 898, 98}, -26, -22},
      {120, {598, 156}, {30, 20, 111, 31}, {20, 80, 561, 61}, -16, -14},
      {96, {478, 125}, {24, 16, 89, 25}, {16, 64, 449, 49}, -13, -11},
  };
  for (const Row& row : rows) {
    RECT suggested{10, 10, 10 + row.client.cx + 20, 10 + row.client.cy + 60};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(row.dpi, row.dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, row.client.cx) << row.dpi;
    EXPECT_EQ(client.bottom, row.client.cy) << row.dpi;
    const RECT buttonBounds = BoundsIn(button.Native().hwnd, window);
    const RECT memoBounds = BoundsIn(memo.Native().hwnd, window);
    EXPECT_TRUE(EqualRect(&buttonBounds, &row.button)) << row.dpi;
    EXPECT_TRUE(EqualRect(&memoBounds, &row.memo)) << row.dpi;
    EXPECT_EQ(FontHeightOf(button.Native().hwnd), row.buttonFont) << row.dpi;
    EXPECT_EQ(FontHeightOf(memo.Native().hwnd), row.memoFont) << row.dpi;
  }
}

// The dialog keys walk the controls in the order given, neither in the order they were made nor in
// its reverse (new windows may go to either end of the z-order).
TEST(Win32Form, TabFollowsTheOrderGiven) {
  TForm form("FormTab");
  form.SetClientSize(478, 125);
  TButton first(form, "Button6");
  first.SetBounds(24, 16, 89, 25);
  TButton second(form, "Button7");
  second.SetBounds(136, 16, 89, 25);
  TButton third(form, "Button8");
  third.SetBounds(376, 16, 75, 25);
  TMemo fourth(form, "memo9");
  fourth.SetBounds(16, 64, 449, 49);
  form.SetTabOrder({&first, &third, &second, &fourth});
  form.Show();
  const HWND window = form.Native().hwnd;
  const HWND order[] = {first.Native().hwnd, third.Native().hwnd, second.Native().hwnd,
                        fourth.Native().hwnd};
  constexpr std::size_t count = std::size(order);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(GetNextDlgTabItem(window, order[i], FALSE), order[(i + 1) % count]) << i;
    EXPECT_EQ(GetNextDlgTabItem(window, order[(i + 1) % count], TRUE), order[i]) << i;
  }
}

// Whether the system has the face with letters of the character set, asked of the font list.
bool FaceHasCharset(const wchar_t* face, BYTE charset) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charset;
  wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  const HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(
      dc, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The controls' fonts draw the window's Russian texts whatever the system's code page: in the face
// named where that face has Cyrillic letters, in another that has them otherwise. Run under the
// Western and the Russian code page, each with wine's own fonts.
TEST(Win32Font, RussianTextsHaveTheirLetters) {
  const std::wstring texts = L"ОткрытьРаспаковать";
  const bool faceHasCyrillic = FaceHasCharset(L"MS Sans Serif", RUSSIAN_CHARSET);
  std::printf("code page %u; MS Sans Serif with Cyrillic: %s\n", GetACP(),
              faceHasCyrillic ? "yes" : "no");
  for (const int height : {11, 13}) {
    for (const UINT dpi : {96U, 144U}) {
      const toolkit_win32::TFontHandle font =
          toolkit_win32::MakeFont({"MS Sans Serif", height}, dpi);
      const HDC dc = CreateCompatibleDC(nullptr);
      const HGDIOBJ previous = SelectObject(dc, font.get());
      std::vector<WORD> glyphs(texts.size());
      GetGlyphIndicesW(dc, texts.c_str(), static_cast<int>(texts.size()), glyphs.data(),
                       GGI_MARK_NONEXISTING_GLYPHS);
      wchar_t face[LF_FACESIZE] = {};
      GetTextFaceW(dc, LF_FACESIZE, face);
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      const int charset = GetTextCharset(dc);
      SelectObject(dc, previous);
      DeleteDC(dc);
      std::printf("%d px at %u dpi: %ls, character height %ld\n", height, dpi, face,
                  metrics.tmHeight - metrics.tmInternalLeading);
      EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}), 0)
          << height << " px at " << dpi << " dpi drawn in " << face;
      EXPECT_EQ(charset, RUSSIAN_CHARSET) << height << " px at " << dpi << " dpi";
      if (faceHasCyrillic) {
        EXPECT_STREQ(face, L"MS Sans Serif");
      }
      // A scalable face keeps the size asked for: the character height scaled by dpi/96, rounded.
      if ((metrics.tmPitchAndFamily & (TMPF_TRUETYPE | TMPF_VECTOR)) != 0) {
        EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading,
                  (height * static_cast<int>(dpi) + 48) / 96)
            << height << " px at " << dpi << " dpi";
      }
    }
  }
}

}  // namespace
