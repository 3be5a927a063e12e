#include "firmware/holder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

std::size_t TotalLength(const TFirmwareLayout& layout) {
  std::size_t total = 0;
  for (const TFirmwareRegion& region : layout.Regions) total += region.Length;
  return total;
}

// Where each region of the layout lies in a block that holds them back to back.
std::array<std::span<std::uint8_t>, 3> RegionsIn(const platform::TByteBuffer& block,
                                                 const TFirmwareLayout& layout) {
  std::array<std::span<std::uint8_t>, 3> spans;
  std::size_t start = 0;
  for (std::size_t i = 0; i < layout.Regions.size(); ++i) {
    spans[i] = block.Bytes().subspan(start, layout.Regions[i].Length);
    start += layout.Regions[i].Length;
  }
  return spans;
}

// The fill goes out from one small block, so that no image-sized buffer has to be allocated and
// touched just to hold a single repeated byte.
void WriteFill(platform::TReplacementFile& file, std::uint32_t size, std::uint8_t value) {
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  block.fill(value);
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t part = std::min<std::uint32_t>(size - done, block.size());
    file.WriteAt(done, std::span(block).first(part));
    done += part;
  }
}

}  // namespace

ESourceAsTarget::ESourceAsTarget()
    : std::runtime_error("Нельзя записать образ поверх исходного файла прошивки") {}

TFirmwareKind TFirmwareHolder::LoadFirmware(const std::string& path, TReportLines& report) {
  const TFirmwareLayout* layout;
  platform::TByteBuffer regions;
  platform::TFileIdentity source;
  {
    platform::TInputFile file(path);
    report.Clear();

    layout = FindLayoutBySize(file.Size());
    if (layout == nullptr) return 0;
    // Taken from the open file rather than its name, which another program could move meanwhile.
    source = file.Identity();

    // Regions are read in full before anything is replaced, so a failed load leaves the held
    // firmware as it was.
    regions = platform::TByteBuffer(TotalLength(*layout));
    const auto spans = RegionsIn(regions, *layout);
    for (std::size_t i = 0; i < layout->Regions.size(); ++i)
      file.ReadAt(layout->Regions[i].InputOffset, spans[i]);
  }

  regions_ = std::move(regions);
  kind_ = layout->Kind;
  label_ = layout->KindLabel;
  source_ = source;
  report.Add(path);
  report.Add(label_);
  return kind_;
}

TFirmwareKind TFirmwareHolder::UnpackFirmware(const std::string& path, TReportLines& report,
                                              bool replaceExisting) {
  if (kind_ == 0) throw std::logic_error("no firmware is loaded");
  const TFirmwareLayout& layout = LayoutOfKind(kind_);

  // Writing there could only lose the image, and opening some devices (a serial port) acts on
  // them; so they are refused on their looks alone.
  const platform::TPathKind standing = platform::KindOfPath(path);
  if (standing != platform::TPathKind::File && standing != platform::TPathKind::Nothing)
    throw EInOutError(5);
  if (source_.has_value() && platform::IdentityOf(path) == source_) throw ESourceAsTarget();

  platform::TReplacementFile file(path);
  WriteFill(file, layout.ImageSize, layout.FillByte);
  const auto spans = RegionsIn(regions_, layout);
  for (const std::uint8_t region : layout.WriteOrder)
    file.WriteAt(layout.Regions[region].OutputOffset, spans[region]);
  file.Commit(replaceExisting);

  const TFirmwareKind written = kind_;
  kind_ = 0;
  regions_ = {};
  label_ = {};
  source_.reset();
  report.Clear();
  return written;
}
