#include "firmware/holder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "firmware/names.h"
#include "guarded_write.h"
#include "platform/file.h"

namespace {

std::size_t TotalLength(const TFirmwareLayout& layout) {
  std::size_t total = 0;
  for (const TFirmwareRegion& region : layout.Regions) total += region.Length;
  return total;
}

using TRegionSpans = std::array<std::span<std::uint8_t>, MaxRegionCount>;

// Where each region of the layout lies in a block that holds them back to back.
TRegionSpans RegionsIn(const platform::TByteBuffer& block, const TFirmwareLayout& layout) {
  TRegionSpans spans;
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
  int Region;              // index into the layout's regions; -1 for fill
  std::uint32_t InRegion;  // where the piece starts inside its region
};

// The image from offset 0 in output order, each byte once: where regions overlap the one written
// later wins, as if it had been written over the other, and the fill goes only where no region
// does. Past ImageSize, where no region lies, nothing is written and the file keeps a hole.
std::vector<TImagePiece> ImagePieces(const TFirmwareLayout& layout) {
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
    TImagePiece piece{from, to - from, -1, 0};
    for (const std::uint8_t index : layout.WriteOrder) {
      const TFirmwareRegion& r = layout.Regions[index];
      if (r.OutputOffset <= from && from < r.OutputOffset + r.Length)
        piece = {from, to - from, index, from - r.OutputOffset};
    }
    if (piece.Region >= 0 || to <= layout.ImageSize) pieces.push_back(piece);
  }
  return pieces;
}

// The pieces that have to be written where unwritten stretches of a file read as zeros: a zero
// fill of some length is left out, as a hole that costs neither writing nor room. A zero fill at
// the end keeps its last page, so that the file's length comes from a write, as ever. A short
// fill stays: it saves no page, and a hole in a run of pieces would split its one write in two.
std::vector<TImagePiece> WithoutZeroFill(const std::vector<TImagePiece>& pieces) {
  constexpr std::uint32_t page = 4096, shortest = 8 * page;
  std::vector<TImagePiece> kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    TImagePiece piece = pieces[i];
    if (piece.Region < 0 && piece.Length >= shortest) {
      if (i + 1 < pieces.size()) continue;
      piece.Offset += piece.Length - page;
      piece.Length = page;
    }
    kept.push_back(piece);
  }
  return kept;
}

// The pieces of the image that go into this file.
std::vector<TImagePiece> PiecesToWrite(const TFirmwareLayout& layout,
                                       const platform::TReplacementFile& file) {
  std::vector<TImagePiece> pieces = ImagePieces(layout);
  if (layout.FillByte == 0 && file.GapsReadAsZeros()) return WithoutZeroFill(pieces);
  return pieces;
}

// The fill byte repeated, in one small block that a write names again and again, so that no
// image-sized buffer is allocated and touched just to hold a single repeated byte.
class TFillBlock {
 public:
  explicit TFillBlock(std::uint8_t fillByte) { block_.fill(fillByte); }
  // Appends pieces of the block that add up to length bytes.
  void AppendTo(std::vector<std::span<const std::uint8_t>>& run, std::uint32_t length) const {
    for (std::uint32_t done = 0; done < length;) {
      const std::uint32_t part = std::min<std::uint32_t>(length - done, block_.size());
      run.emplace_back(block_.data(), part);
      done += part;
    }
  }

 private:
  std::array<std::uint8_t, std::size_t{64} * 1024> block_;
};

// Writes the pieces with as few system calls as the file layer allows: each run of adjacent
// pieces in one gathered write.
void WriteImage(platform::TReplacementFile& file, const std::vector<TImagePiece>& pieces,
                const TRegionSpans& spans, std::uint8_t fillByte) {
  const TFillBlock fill(fillByte);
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
    if (piece.Region >= 0)
      run.emplace_back(
          spans[static_cast<std::size_t>(piece.Region)].subspan(piece.InRegion, piece.Length));
    else
      fill.AppendTo(run, piece.Length);
    runEnd = piece.Offset + piece.Length;
  }
}

// A file that holds the loaded dump's size and, where the regions were read, their bytes is taken
// for the dump, seen through another mount, even when the dump's own name no longer leads to it.
void RefuseHeldCopy(const platform::TReplacementFile& file, const TFirmwareLayout& layout,
                    const TRegionSpans& spans) {
  std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> parts;
  for (std::size_t i = 0; i < layout.Regions.size(); ++i)
    parts.emplace_back(layout.Regions[i].InputOffset, spans[i]);
  RefuseHeldBytes(file, layout.InputSize, parts);
}

// Runs a step on the dump, its failures told apart from the image's.
template <class TStep>
auto OnTheDump(TStep step) {
  try {
    return step();
  } catch (const EInOutError& failure) {
    throw EDumpFailure(failure);
  }
}

}  // namespace

EDumpFailure::EDumpFailure(const EInOutError& failure) : EInOutError(failure) {}
TFirmwareHolder::TFirmwareHolder() = default;
TFirmwareHolder::~TFirmwareHolder() = default;
TFirmwareHolder::TFirmwareHolder(TFirmwareHolder&&) noexcept = default;
TFirmwareHolder& TFirmwareHolder::operator=(TFirmwareHolder&&) noexcept = default;

TFirmwareKind TFirmwareHolder::LoadFirmware(const std::string& path, TReportLines& report) {
  const platform::TInputFile file(path);
  report.Clear();

  lastFileSize_ = file.Size();
  const TFirmwareLayout* const layout = FindLayoutBySize(lastFileSize_);
  if (layout == nullptr) return 0;
  // Taken from the open file rather than its name, which another program could move meanwhile.
  const TFileIdentity source = file.Identity();

  // Regions are read in full before anything is replaced, so a failed load leaves the held
  // firmware as it was.
  auto regions = std::make_unique<platform::TByteBuffer>(TotalLength(*layout));
  const TRegionSpans spans = RegionsIn(*regions, *layout);
  for (std::size_t i = 0; i < layout->Regions.size(); ++i)
    file.ReadAt(layout->Regions[i].InputOffset, spans[i]);

  regions_ = std::move(regions);
  kind_ = layout->Kind;
  label_ = layout->KindLabel;
  source_ = source;
  sourcePath_ = path;
  // The path as it can be shown: a name with a line break or a control of the text's direction
  // would make the report area show another file or another unit.
  report.Add(ShownName(path));
  report.Add(label_);
  return kind_;
}

TFirmwareKind TFirmwareHolder::UnpackFirmware(const std::string& path, TReportLines& report,
                                              bool replaceExisting) {
  if (kind_ == 0) throw std::logic_error("no firmware is loaded");
  const TFirmwareLayout& layout = LayoutOfKind(kind_);

  TOutputGuard guard(replaceExisting);
  guard.AddInput(sourcePath_, *source_);
  const std::size_t image = guard.AddOutput(path);
  RefuseUnwritable(guard, image);
  platform::TReplacementFile file(path);
  RefuseReplacing(guard, file);
  RefuseHeldCopy(file, layout, RegionsIn(*regions_, layout));
  WriteImage(file, PiecesToWrite(layout, file), RegionsIn(*regions_, layout), layout.FillByte);
  file.Commit(replaceExisting);

  const TFirmwareKind written = kind_;
  kind_ = 0;
  regions_.reset();
  label_ = {};
  source_.reset();
  sourcePath_.clear();
  report.Clear();
  return written;
}

TFirmwareKind UnpackFileToFile(const std::string& dumpPath, const std::string& imagePath,
                               bool replaceExisting, TUnpackNotes* notes,
                               const TOutputGuard* batch) {
  std::optional<platform::TInputFile> dump;
  const std::uint64_t size = OnTheDump([&] {
    dump.emplace(dumpPath);
    return dump->Size();
  });
  if (notes != nullptr) notes->DumpSize = size;
  const TFirmwareLayout* layout = FindLayoutBySize(size);
  if (layout == nullptr) return 0;
  TOutputGuard guard(replaceExisting);
  guard.AddInput(dumpPath, OnTheDump([&] { return dump->Identity(); }));
  const std::size_t image = guard.AddOutput(imagePath);
  RefuseUnwritable(guard, image);
  platform::TReplacementFile file(imagePath);
  RefuseReplacing(guard, file, &*dump);
  if (batch != nullptr && batch->InputReplaced(file.Replaces())) throw ESourceAsTarget();
  const TFillBlock fill(layout->FillByte);
  std::vector<std::span<const std::uint8_t>> run;
  for (const TImagePiece& piece : PiecesToWrite(*layout, file)) {
    if (piece.Region < 0) {
      run.clear();
      fill.AppendTo(run, piece.Length);
      file.WriteAt(piece.Offset, run);
      continue;
    }
    const std::uint64_t from =
        layout->Regions[static_cast<std::size_t>(piece.Region)].InputOffset + piece.InRegion;
    const std::uint64_t copied = file.CopyFrom(*dump, from, piece.Offset, piece.Length);
    if (copied < piece.Length) {
      // The system stopped: the rest goes through memory, where a failure shows whose it is.
      const platform::TByteBuffer rest(piece.Length - copied);
      OnTheDump([&] { dump->ReadAt(from + copied, rest.Bytes()); });
      file.WriteAt(piece.Offset + copied, rest.Bytes());
    }
  }
  // The regions were read while the image was written: a dump that another program changed
  // meanwhile could have given bytes of two versions. A changed size shows that, and then the
  // image is not put in place.
  OnTheDump([&] {
    if (dump->Size() != size) throw EInOutError(1006, "The file changed size while it was read");
  });
  file.Commit(replaceExisting);
  if (notes != nullptr) notes->Ownership = file.OwnershipChange();
  return layout->Kind;
}
