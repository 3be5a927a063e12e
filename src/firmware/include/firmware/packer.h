#pragma once

// The way back from a full image to the compact dump it was unpacked from, so that an edited image
// can be written to the unit with the tool that reads compact dumps. Every offset comes from the
// layouts table, as for unpacking.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "firmware/file_identity.h"
#include "firmware/layouts.h"
#include "firmware/output_guard.h"

namespace platform {
class TByteBuffer;
}

struct TByteRange {
  std::uint32_t Offset;
  std::uint32_t Length;
  bool operator==(const TByteRange&) const = default;
};

// The input ranges of a compact file that no region reads, in file order. Kinds 3 and 4 have them;
// the image does not carry their bytes.
std::vector<TByteRange> UnreadRanges(const TFirmwareLayout& layout);

// A range of the finished image outside every region, and the byte unpacking leaves in it: the
// fill inside ImageSize, zero where the file grew past it.
struct TImageGap {
  TByteRange Range;
  std::uint8_t Byte;
};
std::vector<TImageGap> ImageGaps(const TFirmwareLayout& layout);

// Runs of bytes of a finished image, in order, that lie outside every region and differ from
// what unpacking leaves there: edits that no compact file can carry. image is FinishedLength long.
std::vector<TByteRange> EditsOutsideRegions(const TFirmwareLayout& layout,
                                            std::span<const std::uint8_t> image);

enum class TPackOutcome { Packed, WrongImageSize, EditsOutsideRegions };

struct TPackResult {
  TPackOutcome Outcome = TPackOutcome::Packed;
  // The size the image file has.
  std::uint64_t ImageSize = 0;
  // Refused for edits outside the regions: where they are.
  std::vector<TByteRange> Edits;
  // Packed: how many bytes of the dump changed.
  std::uint64_t ChangedBytes = 0;
};

// A compact dump held whole, into which the regions of an edited full image are put back: the
// inverse of TFirmwareHolder::UnpackFirmware. Each step works on one file, so that a failure can be
// told apart by the file it concerns.
class TFirmwarePacker {
 public:
  TFirmwarePacker();
  ~TFirmwarePacker();
  TFirmwarePacker(TFirmwarePacker&&) noexcept;
  TFirmwarePacker& operator=(TFirmwarePacker&&) noexcept;

  // Reads the whole dump at path; its size gives the kind. Returns the kind, or 0 when the size
  // matches no kind; then nothing is held. Throws EInOutError when a file operation fails.
  TFirmwareKind LoadDump(const std::string& path);

  // Reads the full image at path and puts each region's bytes back at the region's input offset
  // in the held dump; bytes of the dump that no region reads stay as they are. Nothing changes
  // when the image's size is not the kind's finished length, or when a byte outside the regions
  // differs from what unpacking leaves there, since that edit would be lost. Throws EInOutError.
  TPackResult PackImage(const std::string& path);

  // Writes the held dump to path, replacing whatever stands there. With replaceExisting false, a
  // file at path is left alone and the write fails. Throws EInOutError; then nothing at path has
  // changed. Never replaces the dump or an image this packer has read, under any name: that
  // throws ESourceAsTarget.
  // Returns what became of the owner and the group of a replaced file where they could not be
  // kept.
  std::optional<TOwnershipChange> WriteDump(const std::string& path,
                                            bool replaceExisting = true) const;

  TFirmwareKind LoadedKind() const noexcept { return kind_; }

  // The size of the dump that the last LoadDump opened, whether it was loaded or not; 0 before
  // any.
  std::uint64_t LastDumpSize() const noexcept { return lastDumpSize_; }

 private:
  TFirmwareKind kind_ = 0;
  std::unique_ptr<platform::TByteBuffer> dump_;
  // The files read, by name and identity: the dump, then each image.
  std::vector<std::pair<std::string, TFileIdentity>> read_;
  std::uint64_t lastDumpSize_ = 0;
};
