#pragma once

// Texts that several ktr commands show alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/messages.h"
#include "firmware/packer.h"

inline constexpr std::string_view OutputExistsText =
    "Output file exists; use --force to replace it.";

// What stands at an output where no file can be written, in words, naming what would have been
// written there ("image", "dump"); empty for a file or nothing.
std::string NotAFileText(const std::string& path, std::string_view written = "image");

// Why an output that was not to be replaced stays as it is: it exists, or it is no file at all.
std::string TakenOutputText(const std::string& path, std::string_view written = "image");

std::string Hex(std::uint64_t value, int width = 0);

// First and last byte of a range, as a workshop reads them in a hex editor.
std::string Range(std::uint32_t offset, std::uint32_t length);

// The first few ranges and how many more there are, short enough for one line.
std::string RangeList(const std::vector<TByteRange>& ranges);

// "5 bytes", "1 byte".
std::string ByteCount(std::uint64_t count);

// Why a compact file of this size is refused: its size and the sizes of the five kinds.
std::string WrongSizeMessage(std::uint64_t size);

std::string AcceptedSizes();
