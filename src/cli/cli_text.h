#pragma once

// Texts and the reporting of failures that several ktr commands share.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/file_identity.h"
#include "firmware/in_out_error.h"
#include "firmware/messages.h"
#include "firmware/output_guard.h"
#include "firmware/packer.h"

inline constexpr std::string_view OutOfMemoryText = "Out of memory.";

// A failure's message as a sentence, as the window shows it.
std::string FailureText(const EInOutError& failure);

// How ktr shows a failure that concerns one file, `ktr: PATH: message` on its error stream, so that
// every command's failures read alike.
class TFailureReporter {
 public:
  explicit TFailureReporter(std::ostream& err) : err_(err) {}
  void Report(const std::string& path, std::string_view message) const;
  void Report(const std::string& path, const EInOutError& error) const;

 private:
  std::ostream& err_;
};

std::string Hex(std::uint64_t value, int width = 0);

// First and last byte of a range, as a workshop reads them in a hex editor.
std::string Range(std::uint32_t offset, std::uint32_t length);

// The first few ranges and how many more there are, short enough for one line.
std::string RangeList(const std::vector<TByteRange>& ranges);

// "5 bytes", "1 byte".
std::string ByteCount(std::uint64_t count);

// Why a compact file of this size is refused: its size and the sizes of the five kinds; for a file
// as long as a full image, which kind's image it may be and what to do with one instead.
std::string WrongSizeMessage(std::uint64_t size);

// The note that a replaced file's owner or group could not be kept.
std::string OwnershipText(const TOwnershipChange& change);

std::string AcceptedSizes();
