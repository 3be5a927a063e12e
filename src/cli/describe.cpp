#include "cli/describe.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "cli/cli_text.h"
#include "cli/ktr_app.h"
#include "firmware/layouts.h"
#include "firmware/packer.h"

namespace {

void DescribeSizes(const TFirmwareLayout& layout, std::ostream& out) {
  const std::uint32_t length = FinishedLength(layout);
  out << "  input size: " << layout.InputSize << " bytes (" << Hex(layout.InputSize) << ")\n"
      << "  image length: " << length << " bytes (" << Hex(length) << ")\n";
  char name = 'A';
  for (const TFirmwareRegion& region : layout.Regions) {
    out << "  region " << name++ << ": input " << Range(region.InputOffset, region.Length)
        << " -> output " << Range(region.OutputOffset, region.Length) << ", " << region.Length
        << " bytes\n";
  }
}

// The image carries no byte of these ranges, so a user should know what they hold before relying
// on the image alone.
void DescribeUnread(const TFirmwareLayout& layout, const platform::TInputFile& file,
                    std::ostream& out) {
  for (const TByteRange& range : UnreadRanges(layout)) {
    std::vector<std::uint8_t> bytes(range.Length);
    file.ReadAt(range.Offset, bytes);
    out << "  not in the image: input " << Range(range.Offset, range.Length) << ", "
        << ByteCount(range.Length) << ", ";
    if (bytes.size() == 1)
      out << "byte " << Hex(bytes.front(), 2) << '\n';
    else if (std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; }))
      out << "every byte " << Hex(bytes.front(), 2) << '\n';
    else
      out << "mixed bytes\n";
  }
}

void DescribeOutside(const TFirmwareLayout& layout, const std::vector<TByteRange>& edits,
                     std::ostream& out) {
  out << "  outside the regions: ";
  if (edits.empty())
    out << "only the fill " << Hex(layout.FillByte, 2) << '\n';
  else
    out << "not only the fill " << Hex(layout.FillByte, 2) << ", at " << RangeList(edits) << '\n';
}

// Kinds 2 and 4 share one image length; the kind whose bytes outside the regions hold only its
// fill is the one the image was unpacked from.
int DescribeImage(const std::vector<const TFirmwareLayout*>& kinds,
                  const platform::TInputFile& file, std::uint64_t size, std::ostream& out) {
  platform::TByteBuffer image(static_cast<std::size_t>(size));
  file.ReadAt(0, image.Bytes());
  struct TCandidate {
    const TFirmwareLayout* Layout;
    std::vector<TByteRange> Edits;
  };
  std::vector<TCandidate> candidates;
  std::vector<const TCandidate*> fitting;
  candidates.reserve(kinds.size());
  for (const TFirmwareLayout* layout : kinds)
    candidates.push_back({layout, EditsOutsideRegions(*layout, image.Bytes())});
  for (const TCandidate& candidate : candidates)
    if (candidate.Edits.empty()) fitting.push_back(&candidate);

  const TCandidate* chosen = candidates.size() == 1 ? &candidates.front()
                             : fitting.size() == 1  ? fitting.front()
                                                    : nullptr;
  if (chosen != nullptr) {
    out << "  full image of kind " << chosen->Layout->Kind << ": " << chosen->Layout->KindLabel
        << '\n';
    DescribeSizes(*chosen->Layout, out);
    DescribeOutside(*chosen->Layout, chosen->Edits, out);
    return KtrSuccess;
  }

  out << "  full image of " << size << " bytes (" << Hex(size) << "), kind";
  for (std::size_t i = 0; i < candidates.size(); ++i)
    out << (i == 0                       ? " "
            : i + 1 == candidates.size() ? " or "
                                         : ", ")
        << candidates[i].Layout->Kind;
  out << (fitting.empty() ? "; no kind fits: outside the regions none holds only its fill\n"
                          : "; undecided: outside the regions more than one holds only its fill\n");
  for (const TCandidate& candidate : candidates) {
    out << "  kind " << candidate.Layout->Kind << ": " << candidate.Layout->KindLabel << '\n';
    DescribeOutside(*candidate.Layout, candidate.Edits, out);
  }
  return KtrWrongSize;
}

}  // namespace

int Describe(const std::string& path, const platform::TInputFile& file, std::ostream& out) {
  const std::uint64_t size = file.Size();
  out << path << '\n';
  if (const TFirmwareLayout* layout = FindLayoutBySize(size)) {
    out << "  kind " << layout->Kind << ": " << layout->KindLabel << '\n';
    DescribeSizes(*layout, out);
    DescribeUnread(*layout, file, out);
    return KtrSuccess;
  }

  std::vector<const TFirmwareLayout*> images;
  for (const TFirmwareLayout& layout : FirmwareLayouts)
    if (FinishedLength(layout) == size) images.push_back(&layout);
  if (!images.empty()) return DescribeImage(images, file, size, out);

  out << "  " << WrongSizeText << '\n'
      << "  input size: " << size << " bytes\n"
      << "  accepted sizes: " << AcceptedSizes() << '\n';
  return KtrWrongSize;
}
