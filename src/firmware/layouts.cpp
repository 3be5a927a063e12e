/*
 * Holds the table that says where each region of a compact dump goes in the full image, and the
 * lookups over it. A file's size leads to a kind, a kind to its row, and a row to the length of
 * the finished image. Rows stand in kind order from 1, which LayoutOfKind relies on.
 */
#include "firmware/layouts.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint8_t A = 0, B = 1, C = 2;

// Each region is input offset, length, output offset. The list need not follow the dump's order:
// here the second region reads from 0xC8000, the third from 0x8000.
constexpr TFirmwareRegion Kind1Regions[] = {
    {0x000000, 0x8000, 0x000000},
    {0x0C8000, 0x20000, 0x020000},
    {0x008000, 0xC0000, 0x040000},
};
constexpr TFirmwareRegion Kind2Regions[] = {
    {0x000000, 0x13D00, 0x00C000},
    {0x013D00, 0x3C100, 0x1C0100},
    {0x04FE00, 0x19FA00, 0x020200},
};
// Input bytes 0x5FF20 to 0x5FFEF and the last one, 0x6FFDF, are in no region.
constexpr TFirmwareRegion Kind3Regions[] = {
    {0x05FFF0, 0xFFEF, 0x010000},
    {0x000000, 0x5FF20, 0x020010},
};
constexpr TFirmwareRegion Kind4Regions[] = {
    {0x000000, 0x3B34F, 0x020000},
    {0x03C600, 0x600, 0x05C600},
    {0x03CC00, 0x10C1CF, 0x080000},
};
constexpr TFirmwareRegion Kind5Regions[] = {
    {0x008000, 0xB8000, 0x018000},
    {0x000000, 0x8000, 0x000000},
};

constexpr std::uint8_t OrderABC[] = {A, B, C};
constexpr std::uint8_t OrderACB[] = {A, C, B};
constexpr std::uint8_t OrderAB[] = {A, B};

}  // namespace

// The done messages of kinds 3 to 5 end in a Latin "a" before the full stop, and kind 1's has no
// full stop at all; users have seen these texts for years, so they stay exactly as they are.
constexpr std::array<TFirmwareLayout, 5> FirmwareLayouts = {{
    {1, 0xE8000, "Bosch Me17.9.X...", "Прошивка Bosch ME(G)17.9.11(13) распакована", Kind1Regions,
     0x178000, 0x00, OrderABC},
    {2, 0x1EF800, "Siemens Sim2K 24x...", "Прошивка Siemens Sim2k 24x распакована.", Kind2Regions,
     0x200000, 0x00, OrderACB},
    {3, 0x6FFE0, "Siemens Simk41-43...", "Прошивка Siemens Simk41-43 распакованa.", Kind3Regions,
     0x80000, 0xFF, OrderAB},
    {4, 0x18CC00, "Siemens Sim2K 141-341...", "Прошивка Siemens Simk2 141-341 распакованa.",
     Kind4Regions, 0x200000, 0xFF, OrderABC},
    {5, 0xC0000, "Bosch M(G)7.9.8...", "Прошивка Bosch M(G)7.9.8 распакованa.", Kind5Regions,
     0xC0000, 0x00, OrderAB},
}};

// Code that keeps one slot per region sizes its arrays by MaxRegionCount.
static_assert(std::ranges::max(FirmwareLayouts, {}, [](const TFirmwareLayout& layout) {
                return layout.Regions.size();
              }).Regions.size() == MaxRegionCount);

const TFirmwareLayout* FindLayoutBySize(std::uint64_t size) {
  // The five sizes differ, so the order of the probes does not change the result; a new row is
  // found only once its kind is listed here.
  for (TFirmwareKind kind : {2, 1, 3, 4, 5}) {
    const TFirmwareLayout& layout = LayoutOfKind(kind);
    if (layout.InputSize == size) return &layout;
  }
  return nullptr;
}

const TFirmwareLayout& LayoutOfKind(TFirmwareKind kind) {
  if (kind < 1 || kind > static_cast<TFirmwareKind>(FirmwareLayouts.size()))
    throw std::out_of_range("no firmware layout for kind " + std::to_string(kind));
  return FirmwareLayouts[static_cast<std::size_t>(kind - 1)];
}

std::uint32_t FinishedLength(const TFirmwareLayout& layout) {
  // Kind 5 grows past its ImageSize of 0xC0000: its first region ends at 0x18000 + 0xB8000 =
  // 0xD0000.
  std::uint32_t length = layout.ImageSize;
  for (const TFirmwareRegion& region : layout.Regions)
    length = std::max(length, region.OutputOffset + region.Length);
  return length;
}
