#include "unpack_command.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <ostream>

#include "cli/ktr_app.h"
#include "firmware/holder.h"
#include "firmware/layouts.h"
#include "firmware/names.h"
#include "firmware/utf8_path.h"

TUnpackRun::TUnpackRun(const TUnpackRequest& request)
    : dir_(request.Dir), batch_(!request.Dir.empty()), guard_(request.Force) {
  // With -d each input becomes DIR/<base name>_full.bin: the input's extension is replaced.
  const std::filesystem::path folder = PathFromUtf8(request.Dir);
  for (const std::string& input : request.Inputs) {
    std::string output = request.Output;
    if (batch_) {
      std::filesystem::path name = PathFromUtf8(input).stem();
      name += u8"_full.bin";
      output = Utf8FromPath(folder / name);
    }
    jobs_.push_back({input, output});
    guard_.AddInput(input);
    guard_.AddOutput(output);
  }
}

namespace {

// Why an image was not written over the file the write found at its output, in ktr's words.
std::string SourceAsTargetText(ESourceAsTarget::TWhy why, const std::string& input) {
  switch (why) {
    case ESourceAsTarget::TWhy::Copy:
      return "Holds the very bytes of the input " + input +
             " by now and may be that file seen through another mount; an image is never written "
             "over its input, and nothing is lost by keeping a copy.";
    case ESourceAsTarget::TWhy::Unreadable:
      return "Has the size of the input " + input +
             " by now but cannot be read to tell the two apart, so it may be that file seen "
             "through another mount; an image is never written over its input, and nothing is "
             "lost by keeping it.";
    case ESourceAsTarget::TWhy::Itself:
      break;
  }
  return "Is the input " + input + " itself; an image is never written over its input.";
}

}  // namespace

std::optional<std::string> TUnpackRun::Clash() const {
  const TOutputCheck check = guard_.CheckRun();
  const TJob& job = jobs_[check.Output];
  const TJob& other = jobs_[check.Other];
  switch (check.Refusal) {
    case TOutputRefusal::None:
      return std::nullopt;
    case TOutputRefusal::SameName:
      return other.Input + " and " + job.Input + " would both be unpacked to " + job.Output;
    case TOutputRefusal::OneNameInFolder:
      return other.Input + " and " + job.Input +
             " would both be unpacked to one file: " + other.Output + " and " + job.Output +
             " are one name in " + dir_;
    case TOutputRefusal::MaybeOneName:
      return other.Input + " and " + job.Input +
             " may both be unpacked to one file: " + other.Output + " and " + job.Output +
             " could not be told apart in " + dir_ + " (" + check.Reason +
             "), so they are taken for one name";
    case TOutputRefusal::Input:
      return job.Output + " is the input " + guard_.Input(check.Other) +
             " itself; an image is never written over its input";
    case TOutputRefusal::CopyOfInput:
      return job.Output + " holds the very bytes of the input " + guard_.Input(check.Other) +
             " and may be that file seen through another mount; an image is never written over "
             "its input, and nothing is lost by keeping a copy";
    case TOutputRefusal::UnreadableOfInputSize:
      return job.Output + " has the size of the input " + guard_.Input(check.Other) +
             " but cannot be read to tell the two apart, so it may be that file seen through "
             "another mount; an image is never written over its input, and nothing is lost by "
             "keeping it";
    case TOutputRefusal::OneFile:
      return other.Input + " and " + job.Input +
             " would both be unpacked to one file: " + other.Output + " and " + job.Output +
             " are one file";
    default:
      return OutputRefusalText(check.Refusal);
  }
}

int TUnpackRun::Run(std::ostream& out, const TFailureReporter& failures) {
  int status = KtrSuccess;
  for (std::size_t job = 0; job < jobs_.size(); ++job) {
    const int done = UnpackOne(job, out, failures);
    status = std::max(status, done);
    if (done == KtrSuccess) guard_.Written(job);
  }
  return status;
}

int TUnpackRun::UnpackOne(std::size_t job, std::ostream& out, const TFailureReporter& failures) {
  const TJob& unpack = jobs_[job];
  // Checked before the input is even read, so that a refused file costs nothing; the core is
  // told not to replace as well, in case a file appears while the input is read.
  try {
    if (const TOutputCheck check = guard_.CheckOutput(job); check.Refused()) {
      failures.Report(unpack.Output, OutputRefusalText(check.Refusal));
      return KtrInOutFailure;
    }
  } catch (const EInOutError& e) {
    failures.Report(unpack.Output, e);
    return KtrInOutFailure;
  }

  TFirmwareKind written = 0;
  TUnpackNotes notes;
  try {
    written =
        UnpackFileToFile(unpack.Input, unpack.Output, guard_.ReplacesExisting(), &notes, &guard_);
    if (written == 0) {
      failures.Report(unpack.Input, WrongSizeMessage(notes.DumpSize));
      return KtrWrongSize;
    }
  } catch (const EDumpFailure& e) {
    failures.Report(unpack.Input, e);
    return KtrInOutFailure;
  } catch (const ETargetExists&) {
    // Something took the name while the input was read: refused as if it had been there before.
    const TOutputRefusal standing = guard_.Standing(job);
    failures.Report(
        unpack.Output,
        OutputRefusalText(standing == TOutputRefusal::None ? TOutputRefusal::Exists : standing));
    return KtrInOutFailure;
  } catch (const ESourceAsTarget& e) {
    // The plan refuses this; here only when the names changed meanwhile.
    // Named by the input the output leads to now, which may be another of the run's.
    const std::optional<std::size_t> ledTo = guard_.InputLedTo(job);
    failures.Report(unpack.Output,
                    SourceAsTargetText(e.Why(), ledTo ? guard_.Input(*ledTo) : unpack.Input));
    return KtrUsageError;
  } catch (const EInOutError& e) {
    failures.Report(unpack.Output, e);
    return KtrInOutFailure;
  } catch (const std::bad_alloc&) {
    // Only reading a dump that the system could not copy takes memory of its size.
    failures.Report(unpack.Input, OutOfMemoryText);
    return KtrInOutFailure;
  }
  if (batch_) out << ShownName(unpack.Output) << ": ";
  out << LayoutOfKind(written).DoneMessage << '\n';
  if (notes.Ownership) failures.Report(unpack.Output, OwnershipText(*notes.Ownership));
  return KtrSuccess;
}
