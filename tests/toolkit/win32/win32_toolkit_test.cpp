// What the Windows toolkit layer works out without a window: the application title from the
// module's file name, the file dialogs' filter lists and the UTF-8/UTF-16 conversions.

#include "toolkit/win32/win32_toolkit.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/application.h"

namespace {

// As the rows pin it, the title is what follows the last slash of either kind, cut at its first
// dot, with the first character kept and the rest lowered, Cyrillic too: TALVOR-KTR.EXE gives
// Talvor-ktr, my.app.exe gives my.
TEST(Win32Toolkit, TitleFromWindowsPaths) {
  struct Case {
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Talvor\\talvor-ktr.exe", "talvor-ktr"},
      {"D:\\tools\\TALVOR-KTR.EXE", "Talvor-ktr"},
      {"C:/mixed\\slashes/KTR.exe", "Ktr"},
      {"C:\\a.b\\Project1.exe", "Project1"},
      {"C:\\x\\my.app.exe", "my"},
      {"\\\\server\\share\\1ABC.exe", "1abc"},
      {"C:\\x\\ПРОГРАММА.exe", "Программа"},
      {"C:\\x\\.hidden", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationTitleFromPath(c.path), c.title) << c.path;
}

TEST(Win32Toolkit, DialogFilterIsNulSeparatedAndEndsInTwoNuls) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; without it the expected string would stop at its first
  // NUL.
  EXPECT_EQ(toolkit_win32::DialogFilterOf("Файлы прошивок|*.bin|все файлы|*.*"),
            L"Файлы прошивок\0*.bin\0все файлы\0*.*\0\0"s);
  EXPECT_EQ(toolkit_win32::DialogFilterOf("файлы прошивок|*bin"), L"файлы прошивок\0*bin\0\0"s);
  // A semicolon is no separator, so both patterns stay in one entry.
  EXPECT_EQ(toolkit_win32::DialogFilterOf("Dumps|*.bin;*.ori"), L"Dumps\0*.bin;*.ori\0\0"s);
}

TEST(Win32Toolkit, TextsConvertBetweenUtf8AndUtf16) {
  const std::string utf8 = "Прошивка Siemens Sim2k 24x распакована. \xF0\x9F\x94\xA7";
  // U+1F527 lies beyond 16 bits: four bytes in UTF-8, the surrogate pair D83D DD27 here.
  const std::wstring utf16 = L"Прошивка Siemens Sim2k 24x распакована. \xD83D\xDD27";
  // Before :: only namespaces and types are looked up, so the local utf16 does not hide the
  // qualifier.
  EXPECT_EQ(utf16::ShownWide(utf8), utf16);
  EXPECT_EQ(utf16::ShownUtf8(utf16), utf8);
  EXPECT_EQ(utf16::ShownWide(""), L"");
  EXPECT_EQ(utf16::ShownUtf8(L""), "");
}

}  // namespace
