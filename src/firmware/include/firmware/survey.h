#pragma once

// What a file is, as far as its size and bytes tell: a compact dump of one kind, a full image of a
// kind whose finished length it has, or neither. ktr's `info` shows it in its own words.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/layouts.h"
#include "firmware/packer.h"

// An input range of a compact dump that no region reads, and the byte it holds throughout, if it
// holds only one.
struct TUnreadContent {
  TByteRange Range;
  std::optional<std::uint8_t> Repeated;
};

// A kind that a full image has the length of, and the runs outside its regions that differ from
// what unpacking leaves there.
struct TImageCandidate {
  const TFirmwareLayout* Layout;
  std::vector<TByteRange> Edits;
};

struct TFileSurvey {
  std::uint64_t Size = 0;
  // The kind whose compact size the file has, if any; then Unread tells what the ranges that the
  // image leaves out hold, in file order.
  const TFirmwareLayout* Compact = nullptr;
  std::vector<TUnreadContent> Unread;
  // Otherwise the kinds whose finished image is as long as the file, in table order; empty for a
  // file of neither size.
  std::vector<TImageCandidate> Images;
};

// Opens the file at path once and reads what its size calls for. Throws EInOutError when a file
// operation fails.
TFileSurvey SurveyFile(const std::string& path);
