#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// 0 means that nothing is loaded; 1 to 5 are the supported firmware kinds.
using TFirmwareKind = int;

struct TFirmwareRegion {
  std::uint32_t InputOffset;
  std::uint32_t Length;
  std::uint32_t OutputOffset;
};

struct TFirmwareLayout {
  TFirmwareKind Kind;
  std::uint32_t InputSize;
  std::string_view KindLabel;
  std::string_view DoneMessage;
  // In reading order; regions are named A, B, C in this order.
  std::span<const TFirmwareRegion> Regions;
  std::uint32_t ImageSize;
  std::uint8_t FillByte;
  // Indices into Regions, in the order the regions are written over the fill.
  std::span<const std::uint8_t> WriteOrder;
};

extern const std::array<TFirmwareLayout, 5> FirmwareLayouts;

// The most regions that any kind has; the table is checked against it where it is defined.
inline constexpr std::size_t MaxRegionCount = 3;

// The layout whose InputSize equals size exactly, or nullptr.
const TFirmwareLayout* FindLayoutBySize(std::uint64_t size);

// The layout of kind 1 to 5.
const TFirmwareLayout& LayoutOfKind(TFirmwareKind kind);

// Length of the finished image file: a region may end past ImageSize, and the file grows to it.
std::uint32_t FinishedLength(const TFirmwareLayout& layout);
