/*
 * Runs one pack: the dump is loaded, the edited image is packed into it in memory, and the output
 * is written only when both steps succeed. PackPathClash and Pack build the same guard from the
 * request, so both number the files alike. PackPathClash answers only whether the output may be
 * one of the two inputs; Pack handles an output that is otherwise refused. Each failure in Pack is
 * reported against the file it concerns and ends the run with its own exit status.
 */
#include "pack_command.h"

#include <new>
#include <ostream>

#include "cli/ktr_app.h"
#include "cli_text.h"
#include "firmware/holder.h"
#include "firmware/layouts.h"
#include "firmware/names.h"
#include "firmware/output_guard.h"
#include "firmware/packer.h"

namespace {

// Pack reads the image and the dump, inputs 0 and 1, and writes one output.
TOutputGuard PackGuard(const TPackRequest& request) {
  // The order of these calls fixes the numbers used below: input 0 is the image, input 1 the dump,
  // and output 0 the single output. Swapping the two inputs would make PackPathClash name the
  // wrong file.
  TOutputGuard guard(request.Force);
  guard.AddInput(request.Image);
  guard.AddInput(request.Dump);
  guard.AddOutput(request.Output);
  return guard;
}

}  // namespace

// Nothing returned means only that the output was not taken for an input. An existing output
// without Force, for one, still passes here and is left to CheckOutput in Pack.
std::optional<std::string> PackPathClash(const TPackRequest& request) {
  const TOutputCheck check = PackGuard(request).CheckRun();
  const std::string& given = check.Other == 0 ? request.Image : request.Dump;
  const std::string what = check.Other == 0 ? "image" : "dump";
  if (check.Refusal == TOutputRefusal::Input)
    return request.Output + " is the " + what + " " + given +
           ", which pack never replaces, not even with --force";
  if (check.Refusal == TOutputRefusal::CopyOfInput)
    return request.Output + " holds the very bytes of the " + what + " " + given +
           " and may be that file seen through another mount; pack never replaces the image or "
           "the dump, not even with --force, and nothing is lost by keeping a copy";
  if (check.Refusal == TOutputRefusal::UnreadableOfInputSize)
    return request.Output + " has the size of the " + what + " " + given +
           " but cannot be read to tell the two apart, so it may be that file seen through "
           "another mount; pack never replaces the image or the dump, not even with --force, and "
           "nothing is lost by keeping it";
  return std::nullopt;
}

int Pack(const TPackRequest& request, std::ostream& out, const TFailureReporter& failures) {
  // Checked before anything is read, as for unpack; the write itself refuses as well, in case the
  // file appears meanwhile. No option makes a file of a folder, a device or a pipe.
  const TOutputGuard guard = PackGuard(request);
  // The check can itself fail with EInOutError, which is then reported against the output, since
  // no input has been touched yet.
  try {
    if (const TOutputCheck check = guard.CheckOutput(0); check.Refused()) {
      failures.Report(request.Output, OutputRefusalText(check.Refusal, "dump"));
      return KtrInOutFailure;
    }
  } catch (const EInOutError& e) {
    failures.Report(request.Output, e);
    return KtrInOutFailure;
  }

  TFirmwarePacker packer;
  try {
    // A kind of 0 means that the dump's size matched no layout. The size is then taken from the
    // packer for the message.
    if (packer.LoadDump(request.Dump) == 0) {
      failures.Report(request.Dump, WrongSizeMessage(packer.LastDumpSize()));
      return KtrWrongSize;
    }
  } catch (const EInOutError& e) {
    failures.Report(request.Dump, e);
    return KtrInOutFailure;
  } catch (const std::bad_alloc&) {
    // Pack holds the dump and then the image in memory: the file that did not fit is named, as
    // unpack names its input.
    failures.Report(request.Dump, OutOfMemoryText);
    return KtrInOutFailure;
  }
  // The kind is known only once the dump has loaded, so the layout cannot be looked up earlier. It
  // supplies the expected image length, the fill byte and the label used below.
  const TFirmwareLayout& layout = LayoutOfKind(packer.LoadedKind());

  TPackResult result;
  try {
    // Exceptions here concern reading the image, while a readable image that does not fit is told
    // through the outcome, so both must be checked before writing.
    result = packer.PackImage(request.Image);
  } catch (const EInOutError& e) {
    failures.Report(request.Image, e);
    return KtrInOutFailure;
  } catch (const std::bad_alloc&) {
    failures.Report(request.Image, OutOfMemoryText);
    return KtrInOutFailure;
  }
  if (result.Outcome == TPackOutcome::WrongImageSize) {
    const std::uint32_t expected = FinishedLength(layout);
    failures.Report(request.Image, "Wrong image size: " + ByteCount(result.ImageSize) +
                                       "; a kind " + std::to_string(layout.Kind) + " image has " +
                                       std::to_string(expected) + " bytes (" + Hex(expected) +
                                       ").");
    return KtrWrongSize;
  }
  if (result.Outcome == TPackOutcome::EditsOutsideRegions) {
    // Adds up the lengths of all the ranges for the message: ranges of 3 and 5 bytes give 8 and
    // "differ", a single range of 1 byte gives "differs".
    std::uint64_t count = 0;
    for (const TByteRange& edit : result.Edits) count += edit.Length;
    failures.Report(
        request.Image,
        ByteCount(count) + " outside the regions of kind " + std::to_string(layout.Kind) +
            (count == 1 ? " differs" : " differ") + " from the fill " + Hex(layout.FillByte, 2) +
            " and would be lost: " + RangeList(result.Edits) + ". Nothing was written.");
    return KtrDataError;
  }

  std::optional<TOwnershipChange> ownership;
  try {
    ownership = packer.WriteDump(request.Output, request.Force);
  } catch (const ETargetExists&) {
    // Asks again what stands at the output now. If it has vanished since the write was refused,
    // the answer is None, and Exists is reported so that the message still has a reason.
    const TOutputRefusal standing = guard.Standing(0);
    failures.Report(
        request.Output,
        OutputRefusalText(standing == TOutputRefusal::None ? TOutputRefusal::Exists : standing,
                          "dump"));
    return KtrInOutFailure;
  } catch (const ESourceAsTarget& e) {
    // Refused before anything was read; here only when the names changed meanwhile.
    failures.Report(request.Output, e.Why() == ESourceAsTarget::TWhy::Itself
                                        ? "Leads to the image or the dump being packed by now; "
                                          "pack never replaces either, not even with --force."
                                    : e.Why() == ESourceAsTarget::TWhy::Copy
                                        ? "Holds the very bytes of the image or the dump being "
                                          "packed by now and may be that file seen through "
                                          "another mount; pack never replaces either, not even "
                                          "with --force."
                                        : "Has the size of the image or the dump being packed "
                                          "by now but cannot be read to tell them apart, so it "
                                          "may be that file seen through another mount; pack "
                                          "never replaces either, not even with --force.");
    // A usage error, unlike the other write failures, because the paths given lead to an input.
    return KtrUsageError;
  } catch (const EInOutError& e) {
    failures.Report(request.Output, e);
    return KtrInOutFailure;
  }
  // Printed only after the write has succeeded, so this line on the output means that the dump was
  // written.
  out << "kind " << layout.Kind << " (" << layout.KindLabel
      << "): " << ByteCount(result.ChangedBytes)
      << (result.ChangedBytes == 1 ? " differs" : " differ") << " from " << ShownName(request.Dump)
      << '\n';
  // An ownership change goes out through the failure reporter but leaves the status a success, as
  // the output is already complete.
  if (ownership) failures.Report(request.Output, OwnershipText(*ownership));
  return KtrSuccess;
}
