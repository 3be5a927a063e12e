#pragma once

// The random part of the file layers' temporary names: lower-case letters and digits, new on
// every call, so that a name another writer holds is rarely met twice in a row.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace platform {

inline std::string RandomNamePart(std::size_t length) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char characters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // One draw gives twelve characters: 36 to the twelfth power is below 2 to the 64th.
  constexpr std::size_t perDraw = 12;
  std::string part;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < length; ++i, bits /= 36) {
    if (i % perDraw == 0) bits = generator();
    part += characters[bits % 36];
  }
  return part;
}

}  // namespace platform
