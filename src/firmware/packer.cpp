#include "firmware/packer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "guarded_write.h"
#include "platform/file.h"

namespace {

// The parts of [0, length) that none of the ranges covers, in order.
std::vector<TByteRange> Uncovered(std::uint32_t length, std::vector<TByteRange> covered) {
  std::sort(covered.begin(), covered.end(),
            [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  std::vector<TByteRange> gaps;
  std::uint32_t at = 0;
  for (const TByteRange& range : covered) {
    if (range.Offset > at) gaps.push_back({at, range.Offset - at});
    at = std::max(at, range.Offset + range.Length);
  }
  if (at < length) gaps.push_back({at, length - at});
  return gaps;
}

// Images and dumps are megabytes long and mostly as expected: whole blocks that match are passed
// over with memcmp, and only a block that differs is looked at byte by byte.
constexpr std::size_t CompareBlock = 4096;

// The index of the first byte at or after `from` that is not `value`, or bytes.size().
std::size_t FindOther(std::span<const std::uint8_t> bytes, std::size_t from, std::uint8_t value) {
  if (from < bytes.size() && bytes[from] != value) return from;
  std::array<std::uint8_t, CompareBlock> same;
  same.fill(value);
  while (from < bytes.size()) {
    const std::size_t part = std::min(CompareBlock, bytes.size() - from);
    if (std::memcmp(bytes.data() + from, same.data(), part) != 0) {
      for (std::size_t i = from; i < from + part; ++i)
        if (bytes[i] != value) return i;
    }
    from += part;
  }
  return bytes.size();
}

// Copies `from` over `into` and returns how many bytes changed; blocks that are equal already are
// neither counted byte by byte nor copied.
std::uint64_t CopyChanges(std::span<const std::uint8_t> from, std::span<std::uint8_t> into) {
  std::uint64_t changed = 0;
  for (std::size_t at = 0; at < from.size(); at += CompareBlock) {
    const std::size_t part = std::min(CompareBlock, from.size() - at);
    if (std::memcmp(from.data() + at, into.data() + at, part) == 0) continue;
    for (std::size_t i = at; i < at + part; ++i) changed += from[i] != into[i] ? 1 : 0;
    std::memcpy(into.data() + at, from.data() + at, part);
  }
  return changed;
}

}  // namespace

std::vector<TByteRange> UnreadRanges(const TFirmwareLayout& layout) {
  std::vector<TByteRange> read;
  for (const TFirmwareRegion& region : layout.Regions)
    read.push_back({region.InputOffset, region.Length});
  return Uncovered(layout.InputSize, std::move(read));
}

std::vector<TImageGap> ImageGaps(const TFirmwareLayout& layout) {
  std::vector<TByteRange> written;
  for (const TFirmwareRegion& region : layout.Regions)
    written.push_back({region.OutputOffset, region.Length});
  std::vector<TImageGap> gaps;
  const std::vector<TByteRange> uncovered = Uncovered(FinishedLength(layout), std::move(written));
  for (const TByteRange& gap : uncovered) {
    const std::uint32_t end = gap.Offset + gap.Length;
    if (gap.Offset < layout.ImageSize)
      gaps.push_back({{gap.Offset, std::min(end, layout.ImageSize) - gap.Offset}, layout.FillByte});
    // The pre-fill stops at ImageSize; a file that grows past it for a later region reads zero.
    if (end > layout.ImageSize) {
      const std::uint32_t from = std::max(gap.Offset, layout.ImageSize);
      gaps.push_back({{from, end - from}, 0x00});
    }
  }
  return gaps;
}

std::vector<TByteRange> EditsOutsideRegions(const TFirmwareLayout& layout,
                                            std::span<const std::uint8_t> image) {
  if (image.size() != FinishedLength(layout))
    throw std::invalid_argument("the image is not as long as the kind's finished image");
  std::vector<TByteRange> edits;
  for (const TImageGap& gap : ImageGaps(layout)) {
    const auto bytes = image.subspan(gap.Range.Offset, gap.Range.Length);
    for (std::size_t from = FindOther(bytes, 0, gap.Byte); from < bytes.size();) {
      const auto to = static_cast<std::size_t>(
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), gap.Byte) -
          bytes.begin());
      const auto offset = static_cast<std::uint32_t>(gap.Range.Offset + from);
      const auto length = static_cast<std::uint32_t>(to - from);
      // Gaps that meet at ImageSize would otherwise cut one run of edits in two.
      if (!edits.empty() && edits.back().Offset + edits.back().Length == offset)
        edits.back().Length += length;
      else
        edits.push_back({offset, length});
      from = FindOther(bytes, to, gap.Byte);
    }
  }
  return edits;
}

TFirmwarePacker::TFirmwarePacker() = default;
TFirmwarePacker::~TFirmwarePacker() = default;
TFirmwarePacker::TFirmwarePacker(TFirmwarePacker&&) noexcept = default;
TFirmwarePacker& TFirmwarePacker::operator=(TFirmwarePacker&&) noexcept = default;

TFirmwareKind TFirmwarePacker::LoadDump(const std::string& path) {
  const platform::TInputFile file(path);
  lastDumpSize_ = file.Size();
  const TFirmwareLayout* const layout = FindLayoutBySize(lastDumpSize_);
  if (layout == nullptr) return 0;
  // Read whole before anything is replaced, so that a failed read leaves the packer as it was.
  auto dump = std::make_unique<platform::TByteBuffer>(layout->InputSize);
  file.ReadAt(0, dump->Bytes());
  dump_ = std::move(dump);
  kind_ = layout->Kind;
  read_ = {{path, file.Identity()}};
  return kind_;
}

TPackResult TFirmwarePacker::PackImage(const std::string& path) {
  if (kind_ == 0) throw std::logic_error("no dump is loaded");
  const TFirmwareLayout& layout = LayoutOfKind(kind_);

  platform::TByteBuffer image;
  {
    const platform::TInputFile file(path);
    const std::uint64_t size = file.Size();
    if (size != FinishedLength(layout)) return {TPackOutcome::WrongImageSize, size, {}, 0};
    image = platform::TByteBuffer(static_cast<std::size_t>(size));
    file.ReadAt(0, image.Bytes());
    read_.emplace_back(path, file.Identity());
  }

  TPackResult result{TPackOutcome::Packed, image.Bytes().size(), {}, 0};
  result.Edits = EditsOutsideRegions(layout, image.Bytes());
  if (!result.Edits.empty()) {
    result.Outcome = TPackOutcome::EditsOutsideRegions;
    return result;
  }
  for (const TFirmwareRegion& region : layout.Regions) {
    const auto from = image.Bytes().subspan(region.OutputOffset, region.Length);
    const auto into = dump_->Bytes().subspan(region.InputOffset, region.Length);
    result.ChangedBytes += CopyChanges(from, into);
  }
  return result;
}

std::optional<TOwnershipChange> TFirmwarePacker::WriteDump(const std::string& path,
                                                           bool replaceExisting) const {
  if (kind_ == 0) throw std::logic_error("no dump is loaded");
  TOutputGuard guard(replaceExisting);
  for (const auto& [readPath, identity] : read_) guard.AddInput(readPath, identity);
  const std::size_t output = guard.AddOutput(path);
  RefuseUnwritable(guard, output);
  platform::TReplacementFile file(path);
  // Checked on the very file the write would replace, whatever the name led to beforehand.
  RefuseReplacing(guard, file);
  file.WriteAt(0, dump_->Bytes());
  file.Commit(replaceExisting);
  return file.OwnershipChange();
}
