#include "firmware/holder.h"

#include <stdexcept>
#include <vector>

#include "firmware/platform_file.h"

TFirmwareKind TFirmwareHolder::LoadFirmware(const std::string& path, TReportLines& report) {
  platform::TInputFile file(path);
  report.Clear();

  const TFirmwareLayout* layout = FindLayoutBySize(file.Size());
  if (layout == nullptr) return 0;

  // Regions are read in full before anything is replaced, so a failed load leaves the held
  // firmware as it was.
  std::array<TRegionBytes, 3> regions;
  for (std::size_t i = 0; i < layout->Regions.size(); ++i) {
    const TFirmwareRegion& region = layout->Regions[i];
    regions[i] = {std::make_unique_for_overwrite<std::uint8_t[]>(region.Length), region.Length};
    file.ReadAt(region.InputOffset, regions[i].Span());
  }

  regions_ = std::move(regions);
  kind_ = layout->Kind;
  label_ = layout->KindLabel;
  report.Add(path);
  report.Add(label_);
  return kind_;
}

TFirmwareKind TFirmwareHolder::UnpackFirmware(const std::string& path, TReportLines& report,
                                              bool replaceExisting) {
  if (kind_ == 0) throw std::logic_error("no firmware is loaded");
  const TFirmwareLayout& layout = LayoutOfKind(kind_);

  platform::TReplacementFile file(path);
  file.WriteAt(0, std::vector<std::uint8_t>(layout.ImageSize, layout.FillByte));
  for (const std::uint8_t region : layout.WriteOrder)
    file.WriteAt(layout.Regions[region].OutputOffset, regions_[region].Span());
  file.Commit(replaceExisting);

  const TFirmwareKind written = kind_;
  kind_ = 0;
  regions_ = {};
  label_ = {};
  report.Clear();
  return written;
}
