/*
 * Tells what a file is by its size first and its bytes second: a compact dump's size is tried
 * before the full image lengths, and a match ends the search, so at most one of Unread and Images
 * is filled.
 */
#include "firmware/inspection.h"

#include <algorithm>

#include "firmware/platform_file.h"

TFileInspection InspectFile(const std::string& path) {
  const platform::TInputFile file(path);
  TFileInspection inspection;
  inspection.Size = file.Size();

  if (const TFirmwareLayout* layout = FindLayoutBySize(inspection.Size)) {
    inspection.Compact = layout;
    for (const TByteRange& range : UnreadRanges(*layout)) {
      std::vector<std::uint8_t> bytes(range.Length);
      file.ReadAt(range.Offset, bytes);
      TUnreadContent content{range, std::nullopt};
      if (std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; }))
        content.Repeated = bytes.front();
      inspection.Unread.push_back(content);
    }
    return inspection;
  }

  // Kinds 2 and 4 both finish at 0x200000 bytes, so a file of that length is compared with each of
  // them.
  std::vector<const TFirmwareLayout*> kinds;
  for (const TFirmwareLayout& layout : FirmwareLayouts)
    if (FinishedLength(layout) == inspection.Size) kinds.push_back(&layout);
  if (kinds.empty()) return inspection;

  platform::TByteBuffer image(static_cast<std::size_t>(inspection.Size));
  file.ReadAt(0, image.Bytes());
  for (const TFirmwareLayout* layout : kinds)
    inspection.Images.push_back({layout, EditsOutsideRegions(*layout, image.Bytes())});
  return inspection;
}
