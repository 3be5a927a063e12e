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
