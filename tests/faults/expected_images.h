#pragma once

// The files the fault tests work with, written out by hand rather than taken from the layouts:
// kind 5, the input of every row, and kind 3, the firmware held before a load that fails.

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "firmware/test_files.h"

namespace faults {

constexpr std::uint32_t Kind5InputSize = 786'432;
constexpr std::uint32_t Kind3InputSize = 458'720;
inline constexpr const char* Kind5Label = "Bosch M(G)7.9.8...";
inline constexpr const char* Kind3Label = "Siemens Simk41-43...";
inline constexpr const char* Kind5Done = "Прошивка Bosch M(G)7.9.8 распакован\x61.";

// Where a range of the compact file lands in the image.
struct TPlacement {
  std::uint32_t in, length, out;
};

inline Bytes Image(const Bytes& input, std::uint32_t length, std::uint8_t fill,
                   std::initializer_list<TPlacement> placements) {
  Bytes image(length, fill);
  for (const TPlacement& p : placements)
    std::copy_n(input.begin() + p.in, p.length, image.begin() + p.out);
  return image;
}

inline Bytes Kind5Image(const Bytes& input) {
  return Image(input, 851'968, 0x00, {{0x000000, 0x8000, 0x000000}, {0x008000, 0xB8000, 0x018000}});
}

inline Bytes Kind3Image(const Bytes& input) {
  return Image(input, 524'288, 0xFF, {{0x05FFF0, 0xFFEF, 0x010000}, {0x000000, 0x5FF20, 0x020010}});
}

}  // namespace faults
