// The conversions between the program's UTF-8 and Windows' UTF-16, which need no system and are
// the same on every one.

#include "firmware/utf16.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace {

// UTF-16 text unit by unit, as a test writes it on any system.
utf16::TText Units(std::u16string_view units) { return utf16::TText(units.begin(), units.end()); }

}  // namespace

// Text that has no exact form in the other encoding is refused, or replaced where asked, so that
// two names never turn into one.
TEST(Utf16, ConversionsAreExactOrRefused) {
  const struct {
    std::u16string wide;
    std::optional<std::string> exact;
    std::string replaced;
  } cases[] = {
      {u"", "", ""},
      {u"dump.bin", "dump.bin", "dump.bin"},
      {u"\u043f\u0440\u043e", "\xD0\xBF\xD1\x80\xD0\xBE", "\xD0\xBF\xD1\x80\xD0\xBE"},
      {u"\U0001F697", "\xF0\x9F\x9A\x97", "\xF0\x9F\x9A\x97"},
      {{u'a', char16_t(0xD83D), u'b'},
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b"},
      {{u'a', char16_t(0xDE97)}, std::nullopt, "a\xEF\xBF\xBD"},
      {{char16_t(0xDE97), char16_t(0xD83D)}, std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::ToUtf8(Units(c.wide)), c.exact) << c.replaced;
    EXPECT_EQ(utf16::ToUtf8(Units(c.wide), utf16::TInvalid::Replaced), c.replaced);
    if (c.exact) {
      EXPECT_EQ(utf16::FromUtf8(*c.exact), Units(c.wide)) << c.replaced;
    }
  }
}

// What is not UTF-8 is refused, or replaced by one U+FFFD for each piece that could not start or
// continue a character.
TEST(Utf16, TextThatIsNotUtf8IsRefusedOrReplaced) {
  const struct {
    std::string utf8;
    std::u16string replaced;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // an overlong slash
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // the same, three bytes long
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // half of a surrogate pair
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82"
       "x",
       u"\uFFFDx"},  // a character cut short
      {"\xF0\x9F\x9A", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::FromUtf8(c.utf8), std::nullopt) << c.utf8;
    EXPECT_EQ(utf16::FromUtf8(c.utf8, utf16::TInvalid::Replaced), Units(c.replaced)) << c.utf8;
  }
}

// A name a dialog or a drop gives is handed on exactly, or in a form that no conversion back
// accepts, so that the file layer refuses it as an invalid name; never as U+FFFD, which would name
// another file, and two names one.
TEST(Utf16, ChosenNamesAreExactOrRefusedWhenUsed) {
  const struct {
    std::u16string wide;
    std::string name;
  } cases[] = {
      {u"", ""},
      {u"C:\\dumps\\dump.bin", "C:\\dumps\\dump.bin"},
      {u"\u043f\u0440\u043e.bin", "\xD0\xBF\xD1\x80\xD0\xBE.bin"},
      {u"\U0001F697", "\xF0\x9F\x9A\x97"},
      {{u'a', char16_t(0xD83D), u'b'},
       "a\xED\xA0\xBD"
       "b"},
      {{u'a', char16_t(0xD83E), u'b'},
       "a\xED\xA0\xBE"
       "b"},
      {{u'a', char16_t(0xDE97)}, "a\xED\xBA\x97"},
      {{char16_t(0xDE97), char16_t(0xD83D)}, "\xED\xBA\x97\xED\xA0\xBD"},
  };
  for (const auto& c : cases) {
    const std::string name = utf16::NameUtf8(Units(c.wide));
    EXPECT_EQ(name, c.name);
    // A dialog opened again starts from the very name chosen.
    EXPECT_EQ(utf16::NameWide(name), Units(c.wide)) << name;
    if (utf16::ToUtf8(Units(c.wide))) {
      EXPECT_EQ(utf16::FromUtf8(name), Units(c.wide)) << name;
    } else {
      EXPECT_EQ(utf16::FromUtf8(name), std::nullopt) << name;
    }
  }
}

TEST(Utf16, NameWideReplacesOnlyWhatIsNotUtf8) {
  EXPECT_EQ(utf16::NameWide("a\xFF"
                            "b"),
            Units(u"a\uFFFDb"));
  EXPECT_EQ(utf16::NameWide("a\xC3"), Units(u"a\uFFFD"));
  EXPECT_EQ(utf16::NameWide("\xC0\xAF"), Units(u"\uFFFD\uFFFD"));
  EXPECT_EQ(utf16::NameWide("\xE0\x80\xAF"), Units(u"\uFFFD\uFFFD\uFFFD"));
  EXPECT_EQ(utf16::NameWide("\xF4\x90\x80\x80"), Units(u"\uFFFD\uFFFD\uFFFD\uFFFD"));
}
