#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "firmware/in_out_error.h"
#include "firmware/layouts.h"
#include "firmware/platform_file.h"

// What the conversion needs of the report area: the window's read-only text box, or anything
// else that keeps lines.
class TReportLines {
 public:
  virtual ~TReportLines() = default;
  virtual void Clear() = 0;
  virtual void Add(std::string_view line) = 0;
};

// The refusal to write an image over the very file the held firmware was read from: for some
// kinds the image does not even hold every byte of the dump, which is the workshop's only copy.
class ESourceAsTarget : public std::runtime_error {
 public:
  ESourceAsTarget();
};

// The firmware held between loading a compact file and writing its full image.
class TFirmwareHolder {
 public:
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

 private:
  TFirmwareKind kind_ = 0;
  // The regions of the loaded kind, back to back in reading order.
  platform::TByteBuffer regions_;
  std::string_view label_;
  // The file the held firmware was read from, so that no image is ever written over it.
  std::optional<platform::TFileIdentity> source_;
};
