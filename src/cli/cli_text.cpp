/*
 * Turns sizes, byte ranges and failures into the wording that ktr's commands share. The range
 * texts are built on Hex and the lists of ranges on Range, so a change of format in one shows in
 * the texts above it. The size messages walk the layout table at each call and so follow its
 * entries and their order.
 */
#include "cli_text.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "firmware/layouts.h"
#include "firmware/names.h"

std::string FailureText(const EInOutError& failure) { return AsSentence(failure.what()); }

void TFailureReporter::Report(const std::string& path, std::string_view message) const {
  // Names may hold anything a file system allows; what could make the line lie is written out.
  err_ << "ktr: " << ShownName(path) << ": " << ShownName(message) << '\n';
}

void TFailureReporter::Report(const std::string& path, const EInOutError& error) const {
  Report(path, FailureText(error));
}

std::string Hex(std::uint64_t value, int width) {
  std::ostringstream text;
  // The prefix is plain text because std::uppercase would turn one made by the stream into 0X. The
  // width counts digits only and never cuts: Hex(10, 2) gives 0x0A, Hex(0x1234, 2) gives 0x1234.
  text << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(width) << value;
  return text.str();
}

std::string Range(std::uint32_t offset, std::uint32_t length) {
  // The end is inclusive: offset 0x10 with length 0x20 gives 0x000010-0x00002F. The length must be
  // at least 1, or the end would come before the start.
  return Hex(offset, 6) + "-" + Hex(offset + length - 1, 6);
}

std::string RangeList(const std::vector<TByteRange>& ranges) {
  constexpr std::size_t shown = 5;
  std::string list;
  for (std::size_t i = 0; i < ranges.size() && i < shown; ++i) {
    if (i > 0) list += ", ";
    list += Range(ranges[i].Offset, ranges[i].Length);
  }
  // Seven ranges show five and then "and 2 more ranges"; exactly five get no tail.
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
  std::string kinds;
  for (const TFirmwareLayout& layout : FirmwareLayouts) {
    // The search goes on after a match because kinds can share an image length, as 2 and 4 do;
    // they are then joined with "or".
    if (FinishedLength(layout) != size) continue;
    kinds += kinds.empty() ? "kind " : " or ";
    kinds += std::to_string(layout.Kind) + " (" + std::string(layout.KindLabel) + ")";
  }
  // Unpacking an image again is a slip worth naming: info describes it, pack writes it back.
  if (!kinds.empty())
    return "Is a full image of " + kinds + ", " + std::to_string(size) +
           " bytes, not a compact dump: ktr info describes it, and ktr pack IMAGE DUMP -o OUTPUT "
           "writes an edited image back into its dump.";
  return std::string(WrongSizeText) + " (" + std::to_string(size) +
         " bytes; accepted sizes: " + AcceptedSizes() + ")";
}

std::string OwnershipText(const TOwnershipChange& change) {
  return "Replaced; the new file belongs to " + change.After + " (the file it replaced to " +
         change.Before + ")" +
         (change.Narrowed
              ? ", and its group gets no more than others had, since the group could not be kept."
              : ".");
}

std::string AcceptedSizes() {
  std::string sizes;
  for (const TFirmwareLayout& layout : FirmwareLayouts) {
    if (!sizes.empty()) sizes += ", ";
    sizes += std::to_string(layout.InputSize);
  }
  return sizes;
}
