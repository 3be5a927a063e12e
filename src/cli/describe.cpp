/*
 * Writes what ktr info says of each file, working from the survey SurveyFile makes of it. Info
 * takes the paths one at a time; Describe tells a compact dump from a full image and from a file
 * of neither size, and DescribeImage settles the kind where an image's length fits several. Each
 * path adds to one exit status, of which the largest is kept, so a failing file does not stop
 * those after it.
 */
#include "describe.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "cli/ktr_app.h"
#include "cli_text.h"
#include "firmware/layouts.h"
#include "firmware/messages.h"
#include "firmware/names.h"

namespace {

void DescribeSizes(const TFirmwareLayout& layout, std::ostream& out) {
  const std::uint32_t length = FinishedLength(layout);
  out << "  input size: " << layout.InputSize << " bytes (" << Hex(layout.InputSize) << ")\n"
      << "  image length: " << length << " bytes (" << Hex(length) << ")\n";
  // Regions are lettered in the order the layout lists them, from A. One length serves both ranges
  // of a line, as a region is as long in the dump as in the image.
  char name = 'A';
  for (const TFirmwareRegion& region : layout.Regions) {
    out << "  region " << name++ << ": input " << Range(region.InputOffset, region.Length)
        << " -> output " << Range(region.OutputOffset, region.Length) << ", " << region.Length
        << " bytes\n";
  }
}

// The image carries no byte of these ranges, so a user should know what they hold before relying
// on the image alone.
void DescribeUnread(const std::vector<TUnreadContent>& unread, std::ostream& out) {
  for (const TUnreadContent& content : unread) {
    out << "  not in the image: input " << Range(content.Range.Offset, content.Range.Length) << ", "
        << ByteCount(content.Range.Length) << ", ";
    // Repeated is set only when one value fills the whole range, so it may be read only in the
    // other branch. Sixteen bytes of 0xFF end the line with "16 bytes, every byte 0xFF".
    if (!content.Repeated)
      out << "mixed bytes\n";
    else
      out << (content.Range.Length == 1 ? "byte " : "every byte ") << Hex(*content.Repeated, 2)
          << '\n';
  }
}

void DescribeOutside(const TFirmwareLayout& layout, const std::vector<TByteRange>& edits,
                     std::ostream& out) {
  out << "  outside the regions: ";
  if (edits.empty())
    out << "only the fill " << Hex(layout.FillByte, 2) << '\n';
  else
    out << "not only the fill " << Hex(layout.FillByte, 2) << ", at " << RangeList(edits) << '\n';
}

// Kinds 2 and 4 share one image length; the kind whose bytes outside the regions hold only its
// fill is the one the image was unpacked from.
int DescribeImage(const std::vector<TImageCandidate>& candidates, std::uint64_t size,
                  std::ostream& out) {
  // Holds pointers into candidates, which must stay unchanged while they are in use.
  std::vector<const TImageCandidate*> fitting;
  for (const TImageCandidate& candidate : candidates)
    if (candidate.Edits.empty()) fitting.push_back(&candidate);

  // A lone candidate is taken even with edits, since the length alone settles its kind. Among
  // several, exactly one must be free of edits: if kind 2 has some and kind 4 has none, kind 4 is
  // chosen. If both have edits, or neither has, the pointer stays null and the kind is left open.
  const TImageCandidate* chosen = candidates.size() == 1 ? &candidates.front()
                                  : fitting.size() == 1  ? fitting.front()
                                                         : nullptr;
  if (chosen != nullptr) {
    out << "  full image of kind " << chosen->Layout->Kind << ": " << chosen->Layout->KindLabel
        << '\n';
    DescribeSizes(*chosen->Layout, out);
    DescribeOutside(*chosen->Layout, chosen->Edits, out);
    return KtrSuccess;
  }

  out << "  full image of " << size << " bytes (" << Hex(size) << "), kind";
  for (std::size_t i = 0; i < candidates.size(); ++i)
    out << (i == 0                       ? " "
            : i + 1 == candidates.size() ? " or "
                                         : ", ")
        << candidates[i].Layout->Kind;
  // Here fitting is either empty or holds at least two, because a single fit was chosen above; the
  // two texts therefore cover what is left.
  out << (fitting.empty() ? "; no kind fits: outside the regions none holds only its fill\n"
                          : "; undecided: outside the regions more than one holds only its fill\n");
  for (const TImageCandidate& candidate : candidates) {
    out << "  kind " << candidate.Layout->Kind << ": " << candidate.Layout->KindLabel << '\n';
    DescribeOutside(*candidate.Layout, candidate.Edits, out);
  }
  // An image whose kind stays open shares the status of a wrong size, so a script can tell it from
  // one that was identified.
  return KtrWrongSize;
}

}  // namespace

int Describe(const std::string& path, const TFileSurvey& file, std::ostream& out) {
  out << ShownName(path) << '\n';
  // The compact layout is asked for first; the list of images counts only when there is none, and
  // the refusal at the end only when both are missing.
  if (const TFirmwareLayout* layout = file.Compact) {
    out << "  kind " << layout->Kind << ": " << layout->KindLabel << '\n';
    DescribeSizes(*layout, out);
    DescribeUnread(file.Unread, out);
    return KtrSuccess;
  }
  if (!file.Images.empty()) return DescribeImage(file.Images, file.Size, out);

  out << "  " << WrongSizeText << '\n'
      << "  input size: " << file.Size << " bytes\n"
      << "  accepted sizes: " << AcceptedSizes() << '\n';
  return KtrWrongSize;
}

int Info(const std::vector<std::string>& paths, std::ostream& out,
         const TFailureReporter& failures) {
  int status = KtrSuccess;
  bool first = true;
  for (const std::string& path : paths) {
    // Described whole before anything is shown, so that a read failing halfway shows no half.
    std::ostringstream description;
    try {
      // The survey is complete before Describe starts. Taking the maximum keeps an earlier, larger
      // status: a wrong size (1) followed by a good file (0) still ends as 1.
      status = std::max(status, Describe(path, SurveyFile(path), description));
    } catch (const EInOutError& e) {
      failures.Report(path, e);
      status = std::max(status, KtrInOutFailure);
      continue;
    } catch (const std::bad_alloc&) {
      failures.Report(path, OutOfMemoryText);
      status = std::max(status, KtrInOutFailure);
      continue;
    }
    // The flag changes only once a description is printed, so when the first file fails, the
    // output does not open with a blank line.
    if (!first) out << '\n';
    first = false;
    out << description.str();
  }
  return status;
}
