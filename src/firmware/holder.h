#pragma once

#include <cstdint>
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
  // replaceExisting false, a file at path is left alone and the write fails.
  TFirmwareKind UnpackFirmware(const std::string& path, TReportLines& report,
                               bool replaceExisting = true);

  TFirmwareKind LoadedKind() const noexcept { return kind_; }

 private:
  TFirmwareKind kind_ = 0;
  // The regions of the loaded kind, back to back in reading order.
  platform::TByteBuffer regions_;
  std::string_view label_;
};
