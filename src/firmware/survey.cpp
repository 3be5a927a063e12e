/*
 * Sorts a file by size alone: a size FindLayoutBySize knows gets its unread ranges sampled,
 * otherwise the whole image is compared with each layout of that finished length.
 */
#include "firmware/survey.h"

#include <algorithm>

#include "platform/file.h"

TFileSurvey SurveyFile(const std::string& path) {
  const platform::TInputFile file(path);
  TFileSurvey survey;
  survey.Size = file.Size();

  if (const TFirmwareLayout* layout = FindLayoutBySize(survey.Size)) {
    survey.Compact = layout;
    for (const TByteRange& range : UnreadRanges(*layout)) {
      std::vector<std::uint8_t> bytes(range.Length);
      file.ReadAt(range.Offset, bytes);
      TUnreadContent content{range, std::nullopt};
      // One value must fill the whole range: FF FF sets Repeated to FF, FF 00 leaves it empty.
      if (std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; }))
        content.Repeated = bytes.front();
      survey.Unread.push_back(content);
    }
    return survey;
  }

  std::vector<const TFirmwareLayout*> kinds;
  for (const TFirmwareLayout& layout : FirmwareLayouts)
    if (FinishedLength(layout) == survey.Size) kinds.push_back(&layout);
  // An unmatched size returns here, before a buffer of the file's full size is allocated.
  if (kinds.empty()) return survey;

  platform::TByteBuffer image(static_cast<std::size_t>(survey.Size));
  file.ReadAt(0, image.Bytes());
  for (const TFirmwareLayout* layout : kinds)
    survey.Images.push_back({layout, EditsOutsideRegions(*layout, image.Bytes())});
  return survey;
}
