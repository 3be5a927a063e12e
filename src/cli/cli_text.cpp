#include "cli_text.h"

#include <iomanip>
#include <sstream>

#include "firmware/file_system.h"
#include "firmware/layouts.h"

std::string NotAFileText(const std::string& path, std::string_view written) {
  const std::string file(written);
  switch (KindOfPath(path)) {
    case TPathKind::Nothing:
    case TPathKind::File:
      return {};
    case TPathKind::Folder:
      return "Is a folder; give the " + file + " a file name.";
    case TPathKind::Device:
      return "Is a device, not a file; no " + file + " is written there.";
    case TPathKind::Pipe:
      return "Is a pipe (FIFO), not a file; no " + file + " is written there.";
    case TPathKind::Stream:
      return "Names an alternate data stream, not a file; no " + file + " is written there.";
    case TPathKind::Other:
      break;
  }
  return "Is no regular file; no " + file + " is written there.";
}

std::string TakenOutputText(const std::string& path, std::string_view written) {
  const std::string what = NotAFileText(path, written);
  return what.empty() ? std::string(OutputExistsText) : what;
}

std::string Hex(std::uint64_t value, int width) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(width) << value;
  return text.str();
}

std::string Range(std::uint32_t offset, std::uint32_t length) {
  return Hex(offset, 6) + "-" + Hex(offset + length - 1, 6);
}

std::string RangeList(const std::vector<TByteRange>& ranges) {
  constexpr std::size_t shown = 5;
  std::string list;
  for (std::size_t i = 0; i < ranges.size() && i < shown; ++i) {
    if (i > 0) list += ", ";
    list += Range(ranges[i].Offset, ranges[i].Length);
  }
  if (ranges.size() > shown) {
    const std::size_t rest = ranges.size() - shown;
    list += " and " + std::to_string(rest) + (rest == 1 ? " more range" : " more ranges");
  }
  return list;
}

std::string ByteCount(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string WrongSizeMessage(std::uint64_t size) {
  return std::string(WrongSizeText) + " (" + std::to_string(size) +
         " bytes; accepted sizes: " + AcceptedSizes() + ")";
}

std::string AcceptedSizes() {
  std::string sizes;
  for (const TFirmwareLayout& layout : FirmwareLayouts) {
    if (!sizes.empty()) sizes += ", ";
    sizes += std::to_string(layout.InputSize);
  }
  return sizes;
}
