/*
 * Pins the fixed facts of the firmware layouts: which exact file sizes select which kind, how a
 * kind outside the range is refused, and how long each finished image is. It also checks the text
 * that EInOutError derives from its code. The cases sit in tables, and no test here touches a
 * file.
 */
#include "firmware/layouts.h"

#include <gtest/gtest.h>

#include "firmware/in_out_error.h"

namespace {

TEST(FindLayoutBySize, MatchesOnlyTheExactSizes) {
  const struct {
    // Needs 64 bits: cut to 32, the last row, 0x1'000C'0000, would become 0xC'0000, which is
    // 786'432, before the lookup saw it.
    std::uint64_t size;
    TFirmwareKind kind;  // 0: no match
  } cases[] = {
      {0, 0},
      {1, 0},
      {950'272, 1},
      {2'029'568, 2},
      {458'720, 3},
      {1'625'088, 4},
      {786'432, 5},
      {786'431, 0},
      {786'433, 0},
      {458'719, 0},
      {2'029'569, 0},
      {2'097'152, 0},      // an unpacked kind 2 image is not a compact file
      {0x1'000C'0000, 0},  // kind 5's size plus 4 GiB must not wrap onto it
  };
  for (const auto& c : cases) {
    const TFirmwareLayout* layout = FindLayoutBySize(c.size);
    if (c.kind == 0) {
      EXPECT_EQ(layout, nullptr) << c.size;
    } else {
      // Asserts, since the next line dereferences the pointer.
      ASSERT_NE(layout, nullptr) << c.size;
      EXPECT_EQ(layout->Kind, c.kind) << c.size;
    }
  }
}

TEST(LayoutOfKind, RefusesKindsThatDoNotExist) {
  EXPECT_EQ(LayoutOfKind(3).Kind, 3);
  // Both neighbours of the valid range 1 to 5 throw, 0 being the value that means no match.
  EXPECT_THROW(LayoutOfKind(0), std::out_of_range);
  EXPECT_THROW(LayoutOfKind(6), std::out_of_range);
}

// Kind 5 shows the sum: 786'432 input bytes plus 65'536 of zero fill make 851'968.
TEST(FinishedLength, GrowsPastThePrefillWhereARegionEndsBeyondIt) {
  const struct {
    TFirmwareKind kind;
    std::uint32_t length;
  } cases[] = {{1, 1'540'096}, {2, 2'097'152}, {3, 524'288}, {4, 2'097'152}, {5, 851'968}};
  for (const auto& c : cases) EXPECT_EQ(FinishedLength(LayoutOfKind(c.kind)), c.length) << c.kind;
}

TEST(EInOutError, ChoosesTheMessageFromTheCode) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {0, "I/O error 0"},
      {1, "I/O error 1"},
      {17, "I/O error 17"},
      {1117, "I/O error 1117"},
  };
  for (const auto& c : cases) {
    const EInOutError error(c.code);
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_STREQ(error.what(), c.message);
  }
}

}  // namespace
