#include "firmware/holder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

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

// One stretch of the image: bytes of a region, or the fill byte repeated.
struct TImagePiece {
  std::uint32_t Offset;
  std::uint32_t Length;
  std::span<const std::uint8_t> Region;  // empty for fill
};

// The image from offset 0 in output order, each byte once: where regions overlap the one written
// later wins, as if it had been written over the other, and the fill goes only where no region
// does. Past ImageSize, where no region lies, nothing is written and the file keeps a hole.
std::vector<TImagePiece> ImagePieces(const TFirmwareLayout& layout,
                                     const std::array<std::span<std::uint8_t>, 3>& spans) {
  std::vector<std::uint32_t> edges{0, layout.ImageSize};
  for (const TFirmwareRegion& region : layout.Regions) {
    edges.push_back(region.OutputOffset);
    edges.push_back(region.OutputOffset + region.Length);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<TImagePiece> pieces;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const std::uint32_t from = edges[i], to = edges[i + 1];
    std::span<const std::uint8_t> region;
    bool covered = false;
    for (const std::uint8_t index : layout.WriteOrder) {
      const TFirmwareRegion& r = layout.Regions[index];
      if (r.OutputOffset <= from && from < r.OutputOffset + r.Length) {
        region = spans[index].subspan(from - r.OutputOffset, to - from);
        covered = true;
      }
    }
    if (covered || to <= layout.ImageSize) pieces.push_back({from, to - from, region});
  }
  return pieces;
}

// Writes the pieces with as few system calls as the file layer allows: each run of adjacent
// pieces in one gathered write. The fill comes from one small block named again and again, so
// that no image-sized buffer is allocated and touched just to hold a single repeated byte.
void WriteImage(platform::TReplacementFile& file, const std::vector<TImagePiece>& pieces,
                std::uint8_t fillByte) {
  std::array<std::uint8_t, std::size_t{64} * 1024> fill;
  fill.fill(fillByte);
  std::vector<std::span<const std::uint8_t>> run;
  std::uint32_t runStart = 0, runEnd = 0;
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    if (i == pieces.size() || pieces[i].Offset != runEnd) {
      if (!run.empty()) file.WriteAt(runStart, run);
      if (i == pieces.size()) break;
      run.clear();
      runStart = runEnd = pieces[i].Offset;
    }
    const TImagePiece& piece = pieces[i];
    if (!piece.Region.empty()) {
      run.push_back(piece.Region);
    } else {
      for (std::uint32_t done = 0; done < piece.Length;) {
        const std::uint32_t part = std::min<std::uint32_t>(piece.Length - done, fill.size());
        run.emplace_back(fill.data(), part);
        done += part;
      }
    }
    runEnd = piece.Offset + piece.Length;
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
  WriteImage(file, ImagePieces(layout, RegionsIn(regions_, layout)), layout.FillByte);
  file.Commit(replaceExisting);

  const TFirmwareKind written = kind_;
  kind_ = 0;
  regions_ = {};
  label_ = {};
  source_.reset();
  report.Clear();
  return written;
}
