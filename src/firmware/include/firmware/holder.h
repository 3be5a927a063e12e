#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "firmware/file_identity.h"
#include "firmware/in_out_error.h"
#include "firmware/layouts.h"
#include "firmware/output_guard.h"
#include "firmware/report_lines.h"

namespace platform {
class TByteBuffer;
}

// A failure of the dump itself, as opposed to one of the image, where both are worked on at once:
// it could not be opened or read, or it changed while its image was being made.
class EDumpFailure : public EInOutError {
 public:
  explicit EDumpFailure(const EInOutError& failure);
};

// The firmware held between loading a compact file and writing its full image.
class TFirmwareHolder {
 public:
  TFirmwareHolder();
  ~TFirmwareHolder();
  TFirmwareHolder(TFirmwareHolder&&) noexcept;
  TFirmwareHolder& operator=(TFirmwareHolder&&) noexcept;

  // Reads the file at path into the holder and reports the path and the kind's label. Returns
  // the kind now loaded, or 0 when the file's size matches no kind; then the firmware held
  // before stays loaded. Throws EInOutError when a file operation fails.
  TFirmwareKind LoadFirmware(const std::string& path, TReportLines& report);

  // Writes the full image of the loaded firmware to path, replacing whatever stands there, and
  // empties the holder. Returns the kind written. Throws EInOutError when a file operation
  // fails; then nothing at path has changed and the firmware stays loaded. With
  // replaceExisting false, a file at path is left alone and the write fails. The file the
  // firmware was read from, under any name, is never replaced: that throws ESourceAsTarget. A
  // folder, a device or a pipe at path is refused with code 5 before anything is opened.
  TFirmwareKind UnpackFirmware(const std::string& path, TReportLines& report,
                               bool replaceExisting = true);

  TFirmwareKind LoadedKind() const noexcept { return kind_; }

  // The size of the file that the last LoadFirmware opened, whether it was loaded or not, so that
  // a refusal can name the very size that was checked; 0 before any.
  std::uint64_t LastFileSize() const noexcept { return lastFileSize_; }

 private:
  TFirmwareKind kind_ = 0;
  // The regions of the loaded kind, back to back in reading order; the file layer's block is
  // kept out of this header.
  std::unique_ptr<platform::TByteBuffer> regions_;
  std::string_view label_;
  // The file the held firmware was read from, and the name it was opened by, so that no image is
  // ever written over it.
  std::optional<TFileIdentity> source_;
  std::string sourcePath_;
  std::uint64_t lastFileSize_ = 0;
};

// Writes the full image of the dump at dumpPath to imagePath in one go, for a program that reads
// and writes at once, as the command line does: the regions go from file to file inside the
// system where it can, without passing through this program's memory. Returns the kind written,
// or 0 (nothing written) when the dump's size matches no kind. Failures of the dump throw
// EDumpFailure, among them a dump that changes size while the image is made; those of the image
// throw EInOutError, and then nothing at imagePath has changed. The image is written and refused
// exactly as by UnpackFirmware: never over the dump itself (ESourceAsTarget), nor into a folder,
// device or pipe, and over an existing file only with replaceExisting. Where notes are given, they
// receive what the program may want to tell beside the kind.
struct TUnpackNotes {
  // The size the dump was found with, also when it matches no kind, so that a refusal names the
  // very size that was checked.
  std::uint64_t DumpSize = 0;
  // Where the image replaced a file whose owner or group it could not keep.
  std::optional<TOwnershipChange> Ownership;
};
// A run of several (a batch) gives its guard as `batch`: the file found at the target is then
// refused as any input of the run, not only as this dump, since a name may lead to another of
// them by the time this image is written.
TFirmwareKind UnpackFileToFile(const std::string& dumpPath, const std::string& imagePath,
                               bool replaceExisting = true, TUnpackNotes* notes = nullptr,
                               const TOutputGuard* batch = nullptr);
