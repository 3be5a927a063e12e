// The folding of file names that stands for every case-insensitive file system on Linux.

#include "firmware/names.h"

#include <gtest/gtest.h>

#include <string>

// One offset for a whole block would not do. Capitals À to Þ move up by 0x20, but the same step
// would turn × (U+00D7) into ÷ and ß into ÿ. In Latin Extended-A the small letter is the next
// code, yet the capital is even in some stretches (Ā, U+0100) and odd in others (Ĺ, U+0139). The
// unassigned U+03A2 would become a final sigma if shifted like its neighbours.
TEST(LowerCaseFolded, FoldsTheCapitalsOfLatinGreekAndCyrillic) {
  const struct {
    const char* name;
    // Some literals are split after \xFF because a hex escape takes in every hex digit that
    // follows, and B is one.
    std::string given;
    std::string folded;
  } cases[] = {
      {"ASCII", "DUMP_Full.BIN", "dump_full.bin"},
      {"digits and signs stay", "0-9 ._~!", "0-9 ._~!"},
      {"Latin-1 capitals", "ÀÉÖØÞ", "àéöøþ"},
      {"Latin-1: the multiplication sign and sharp s stay", "×ß", "×ß"},
      {"Latin Extended-A, capitals at even places", "ĀČĞŒ", "āčğœ"},
      {"Latin Extended-A, capitals at odd places", "ĹŁŇŹŽ", "ĺłňźž"},
      {"Latin Extended-A without a pair here", "İıĸŉŸ", "İıĸŉŸ"},
      {"Greek", "ΑΒΓΩΪΫ", "αβγωϊϋ"},
      {"Greek: the unassigned place stays", "\xCE\xA2", "\xCE\xA2"},
      {"Cyrillic", "ПРОШИВКА", "прошивка"},
      {"Cyrillic Ѐ to Џ", "ЀЁЂЏ", "ѐёђџ"},
      {"Cyrillic extended pairs", "ѠѾҊҾ", "ѡѿҋҿ"},
      {"small letters and other scripts stay", "прошивка αβ 😀 日本", "прошивка αβ 😀 日本"},
      {"bytes that are not UTF-8 stay",
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerCaseFolded(c.given), c.folded) << c.name;
}

// What could make a shown name lie is written out; everything else, lookalike letters and the
// backslashes of Windows' paths included, stays as it is.
TEST(ShownName, WritesOutWhatCouldMakeTheTextLie) {
  const struct {
    const char* name;
    std::string given;
    // The doubled backslashes are C++ spelling: \\x0D stands for four visible characters.
    std::string shown;
  } cases[] = {
      {"an ordinary name", "dump.bin", "dump.bin"},
      {"Cyrillic, emoji and a lookalike slash", "прошивка 🚗 out∕x.bin", "прошивка 🚗 out∕x.bin"},
      {"Windows' backslashes", "C:\\dumps\\a.bin", "C:\\dumps\\a.bin"},
      {"carriage return and an erasing escape", "\r\x1b[Kout.bin", "\\x0D\\x1B[Kout.bin"},
      {"line breaks", "dump\nBosch\n.bin", "dump\\x0ABosch\\x0A.bin"},
      {"tab and DEL", "a\tb\x7f", "a\\x09b\\x7F"},
      {"a C1 control (NEL)",
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"right-to-left override", "x\xE2\x80\xAEgnp.bin", "x\\u202Egnp.bin"},
      {"other bidirectional controls", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA6\xE2\x81\xA9",
       "\\u061C\\u200E\\u200F\\u2066\\u2069"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      // Characters that show as nothing would let "dump<ZWSP>.bin" pass for dump.bin.
      {"zero-width space, word joiner, byte order mark, soft hyphen",
       "dump\xE2\x80\x8B.b\xE2\x81\xA0i\xEF\xBB\xBFn\xC2\xAD",
       "dump\\u200B.b\\u2060i\\uFEFFn\\u00AD"},
      {"zero-width joiner and non-joiner, a variation selector, a Hangul filler",
       "a\xE2\x80\x8D\xE2\x80\x8C\xEF\xB8\x8F\xE3\x85\xA4", "a\\u200D\\u200C\\uFE0F\\u3164"},
      {"tags and a supplementary variation selector, beyond U+FFFF",
       "x\xF3\xA0\x80\x81\xF3\xA0\x81\xBF\xF3\xA0\x84\x80", "x\\U000E0001\\U000E007F\\U000E0100"},
      {"visible neighbours of those ranges stay", "\xE2\x80\x8A\xE2\x80\x90\xEF\xBC\x81",
       "\xE2\x80\x8A\xE2\x80\x90\xEF\xBC\x81"},
      {"a byte that is not UTF-8",
       "a\xFF"
       "b",
       "a\\xFFb"},
      {"a character cut short", "a\xD0", "a\\xD0"},
      {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"half of a surrogate pair", "a\xED\xA0\xBD", "a\\xED\\xA0\\xBD"},
      {"empty", "", ""},
  };
  // U+200A and U+2010 border the escaped run U+200B to U+200F, so their row fails if that range is
  // one too wide at either end.
  for (const auto& c : cases) EXPECT_EQ(ShownName(c.given), c.shown) << c.name;
}
