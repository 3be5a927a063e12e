// The folding of file names that stands for every case-insensitive file system on Linux.

#include "firmware/names.h"

#include <gtest/gtest.h>

#include <string>

TEST(LowerCaseFolded, FoldsTheCapitalsOfLatinGreekAndCyrillic) {
  const struct {
    const char* name;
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
