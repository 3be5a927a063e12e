#pragma once

// The five kinds written out by hand, independently of the layouts table, for the tests that check
// where bytes go: every range is inclusive, first and last byte.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "firmware/layouts.h"
#include "test_files.h"

// A region: its input range and where it starts in the image.
struct TRange {
  std::uint32_t inFirst, inLast, out;
};
struct TSpan {
  std::uint32_t first, last;
};
struct TKindCase {
  TFirmwareKind kind;
  std::uint32_t inputSize;
  std::uint32_t imageLength;
  std::uint8_t fill;
  std::vector<TRange> ranges;
  const char* label;
  const char* done;
  // Image bytes outside every region: they hold the fill.
  std::vector<TSpan> gaps;
  // Input bytes that no region reads.
  std::vector<TSpan> unread;
};

// The letter before the final full stop differs on purpose: Cyrillic (D0 B0) in kinds 1 and 2,
// Latin (61) in kinds 3 to 5; kind 1 has no full stop.
inline const TKindCase kKinds[] = {
    {1,
     950'272,
     1'540'096,
     0x00,
     {{0x000000, 0x007FFF, 0x000000},
      {0x0C8000, 0x0E7FFF, 0x020000},
      {0x008000, 0x0C7FFF, 0x040000}},
     "Bosch Me17.9.X...",
     "Прошивка Bosch ME(G)17.9.11(13) распакован\xD0\xB0",
     {{0x008000, 0x01FFFF}, {0x100000, 0x177FFF}},
     {}},
    {2,
     2'029'568,
     2'097'152,
     0x00,
     {{0x000000, 0x013CFF, 0x00C000},
      {0x04FE00, 0x1EF7FF, 0x020200},
      {0x013D00, 0x04FDFF, 0x1C0100}},
     "Siemens Sim2K 24x...",
     "Прошивка Siemens Sim2k 24x распакован\xD0\xB0.",
     {{0x000000, 0x00BFFF}, {0x01FD00, 0x0201FF}, {0x1BFC00, 0x1C00FF}, {0x1FC200, 0x1FFFFF}},
     {}},
    {3,
     458'720,
     524'288,
     0xFF,
     {{0x05FFF0, 0x06FFDE, 0x010000}, {0x000000, 0x05FF1F, 0x020010}},
     "Siemens Simk41-43...",
     "Прошивка Siemens Simk41-43 распакован\x61.",
     {{0x000000, 0x00FFFF}, {0x01FFEF, 0x02000F}, {0x07FF30, 0x07FFFF}},
     {{0x05FF20, 0x05FFEF}, {0x06FFDF, 0x06FFDF}}},
    {4,
     1'625'088,
     2'097'152,
     0xFF,
     {{0x000000, 0x03B34E, 0x020000},
      {0x03C600, 0x03CBFF, 0x05C600},
      {0x03CC00, 0x148DCE, 0x080000}},
     "Siemens Sim2K 141-341...",
     "Прошивка Siemens Simk2 141-341 распакован\x61.",
     {{0x000000, 0x01FFFF}, {0x05B34F, 0x05C5FF}, {0x05CC00, 0x07FFFF}, {0x18C1CF, 0x1FFFFF}},
     {{0x03B34F, 0x03C5FF}, {0x148DCF, 0x18CBFF}}},
    {5,
     786'432,
     851'968,
     0x00,
     {{0x000000, 0x007FFF, 0x000000}, {0x008000, 0x0BFFFF, 0x018000}},
     "Bosch M(G)7.9.8...",
     "Прошивка Bosch M(G)7.9.8 распакован\x61.",
     {{0x008000, 0x017FFF}},
     {}},
};

// The kinds the tests of one kind name: kind 2 is the window tests' dump; kind 3 fills with 0xFF
// and has input bytes no region reads; kind 5 is the smallest.
inline const TKindCase& kKind2 = kKinds[1];
inline const TKindCase& kKind3 = kKinds[2];
inline const TKindCase& kKind5 = kKinds[4];

inline void PrintTo(const TKindCase& c, std::ostream* os) { *os << "kind " << c.kind; }

inline Bytes ExpectedImage(const TKindCase& c, const Bytes& input) {
  Bytes image(c.imageLength, c.fill);
  for (const TRange& r : c.ranges)
    std::copy(input.begin() + r.inFirst, input.begin() + r.inLast + 1, image.begin() + r.out);
  return image;
}
