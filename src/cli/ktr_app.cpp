#include "cli/ktr_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_text.h"
#include "describe.h"
#include "firmware/file_system.h"
#include "firmware/holder.h"
#include "firmware/in_out_error.h"
#include "firmware/layouts.h"
#include "firmware/messages.h"
#include "firmware/survey.h"
#include "firmware/utf8_path.h"
#include "pack_command.h"
#include "version.h"

namespace {

constexpr std::string_view OutOfMemoryText = "Out of memory.";

struct TUnpackJob {
  std::string Input;
  std::string Output;
};

// Shown as a sentence, as the window shows it; a code without a message of its own is followed by
// the system's own words for it.
std::string FailureText(const EInOutError& failure) {
  if (EInOutError::HasNamedMessage(failure.ErrorCode()) || failure.SystemText().empty())
    return AsSentence(failure.what());
  return std::string(failure.what()) + " (" + failure.SystemText() + ")";
}

void ReportFailure(std::ostream& err, const std::string& path, std::string_view message) {
  err << "ktr: " << path << ": " << message << '\n';
}

int Info(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err) {
  int status = KtrSuccess;
  bool first = true;
  for (const std::string& path : paths) {
    // Described whole before anything is shown, so that a read failing halfway shows no half.
    std::ostringstream description;
    try {
      status = std::max(status, Describe(path, SurveyFile(path), description));
    } catch (const EInOutError& e) {
      ReportFailure(err, path, FailureText(e));
      status = std::max(status, KtrInOutFailure);
      continue;
    } catch (const std::bad_alloc&) {
      ReportFailure(err, path, OutOfMemoryText);
      status = std::max(status, KtrInOutFailure);
      continue;
    }
    if (!first) out << '\n';
    first = false;
    out << description.str();
  }
  return status;
}

int UnpackOne(const TUnpackJob& job, bool force, bool batch, std::ostream& out, std::ostream& err) {
  // No option can make a file of these, so they are named for what they are.
  if (const std::string what = NotAFileText(job.Output); !what.empty()) {
    ReportFailure(err, job.Output, what);
    return KtrInOutFailure;
  }
  // Checked before the input is even read, so that a refused file costs nothing; the core is
  // told not to replace as well, in case the file appears while the input is read.
  if (!force && PathExists(job.Output)) {
    // A name that cannot be followed (a loop of symbolic links) would fail with --force as well,
    // so its own failure is told rather than a hint that cannot help.
    try {
      (void)IdentityOf(job.Output);
    } catch (const EInOutError& e) {
      ReportFailure(err, job.Output, FailureText(e));
      return KtrInOutFailure;
    }
    ReportFailure(err, job.Output, OutputExistsText);
    return KtrInOutFailure;
  }

  TFirmwareKind written = 0;
  try {
    std::uint64_t dumpSize = 0;
    written = UnpackFileToFile(job.Input, job.Output, force, &dumpSize);
    if (written == 0) {
      ReportFailure(err, job.Input, WrongSizeMessage(dumpSize));
      return KtrWrongSize;
    }
  } catch (const EDumpFailure& e) {
    ReportFailure(err, job.Input, FailureText(e));
    return KtrInOutFailure;
  } catch (const ETargetExists&) {
    // Something took the name while the input was read: refused as if it had been there before.
    ReportFailure(err, job.Output, TakenOutputText(job.Output));
    return KtrInOutFailure;
  } catch (const ESourceAsTarget&) {
    // Planning refuses this; here only when the names changed meanwhile.
    ReportFailure(
        err, job.Output,
        "Is the input " + job.Input + " itself; an image is never written over its input.");
    return KtrUsageError;
  } catch (const EInOutError& e) {
    ReportFailure(err, job.Output, FailureText(e));
    return KtrInOutFailure;
  } catch (const std::bad_alloc&) {
    // Only reading a dump that the system could not copy takes memory of its size.
    ReportFailure(err, job.Input, OutOfMemoryText);
    return KtrInOutFailure;
  }
  if (batch) out << job.Output << ": ";
  out << LayoutOfKind(written).DoneMessage << '\n';
  return KtrSuccess;
}

// Positions of the jobs in order of some key, the earlier job first among equal keys.
template <typename TKey>
std::vector<std::pair<TKey, std::size_t>> Sorted(std::vector<std::pair<TKey, std::size_t>> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// An image never replaces an input, whatever names, links or spellings lead to it, and two
// images are never written into one file: either would lose a dump or an image the run reports
// as written. Files are compared by identity, which no spelling can fool, and where a file system
// makes up identities per spelling (FAT through FUSE), outputs are also compared with the inputs
// whose names fold to the same.
void RefuseWritesOverInputs(const std::vector<TUnpackJob>& jobs) {
  std::vector<std::pair<TFileIdentity, std::size_t>> inputs, outputs;
  std::vector<std::pair<std::string, std::size_t>> inputNames;
  const auto foldedName = [](const std::string& path) {
    return FoldedName(Utf8FromPath(PathFromUtf8(path).filename()));
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (const auto input = KnownIdentityOf(jobs[i].Input)) inputs.emplace_back(*input, i);
    if (const auto output = KnownIdentityOf(jobs[i].Output)) outputs.emplace_back(*output, i);
    inputNames.emplace_back(foldedName(jobs[i].Input), i);
  }
  inputs = Sorted(std::move(inputs));
  outputs = Sorted(std::move(outputs));
  inputNames = Sorted(std::move(inputNames));
  const auto refuse = [&](std::size_t output, std::size_t input) {
    throw CLI::ValidationError(jobs[output].Output + " is the input " + jobs[input].Input +
                               " itself; an image is never written over its input");
  };
  for (const auto& [identity, i] : outputs) {
    const auto input =
        std::lower_bound(inputs.begin(), inputs.end(), std::pair(identity, std::size_t{0}));
    if (input != inputs.end() && input->first == identity) refuse(i, input->second);
    const std::string name = foldedName(jobs[i].Output);
    for (auto same = std::lower_bound(inputNames.begin(), inputNames.end(),
                                      std::pair(name, std::size_t{0}));
         same != inputNames.end() && same->first == name; ++same)
      if (SpellingsOfOneFile(jobs[i].Output, jobs[same->second].Input)) refuse(i, same->second);
  }
  for (std::size_t k = 1; k < outputs.size(); ++k) {
    if (outputs[k].first != outputs[k - 1].first) continue;
    const TUnpackJob& earlier = jobs[outputs[k - 1].second];
    const TUnpackJob& later = jobs[outputs[k].second];
    throw CLI::ValidationError(earlier.Input + " and " + later.Input +
                               " would both be unpacked to one file: " + earlier.Output + " and " +
                               later.Output + " are one file");
  }
}

// Each input becomes DIR/<base name>_full.bin. The whole batch is refused before anything is
// written when two inputs would end up in one file, under one name or under names the folder
// takes as one (a FAT memory stick, Windows: a.bin and A.BIN), since the result would then
// depend on the order of the files. Sorting keeps this fast for tens of thousands of files.
std::vector<TUnpackJob> PlanBatch(const std::vector<std::string>& inputs, const std::string& dir) {
  std::vector<TUnpackJob> jobs;
  std::vector<std::string> baseNames;
  std::vector<std::pair<std::string, std::size_t>> names, folded;
  jobs.reserve(inputs.size());
  const std::filesystem::path folder = PathFromUtf8(dir);
  for (const std::string& input : inputs) {
    std::filesystem::path name = PathFromUtf8(input).stem();
    name += u8"_full.bin";
    baseNames.push_back(Utf8FromPath(name));
    names.emplace_back(baseNames.back(), jobs.size());
    jobs.push_back({input, Utf8FromPath(folder / name)});
  }

  names = Sorted(std::move(names));
  for (std::size_t k = 1; k < names.size(); ++k) {
    if (names[k].first == names[k - 1].first)
      throw CLI::ValidationError(jobs[names[k - 1].second].Input + " and " +
                                 jobs[names[k].second].Input + " would both be unpacked to " +
                                 jobs[names[k].second].Output);
  }

  for (const auto& [name, i] : names) folded.emplace_back(FoldedName(name), i);
  folded = Sorted(std::move(folded));
  for (std::size_t first = 0, k = 1; k < folded.size(); ++k) {
    if (folded[k].first != folded[first].first) {
      first = k;
      continue;
    }
    const std::size_t i = folded[first].second, j = folded[k].second;
    const TUnpackJob& earlier = jobs[i];
    const TUnpackJob& later = jobs[j];
    if (NamesAreOneFile(dir, baseNames[i], baseNames[j]))
      throw CLI::ValidationError(earlier.Input + " and " + later.Input +
                                 " would both be unpacked to one file: " + earlier.Output +
                                 " and " + later.Output + " are one name in " + dir);
  }
  return jobs;
}

// ReportFailure, lent to the commands kept in files of their own.
class TErrReporter final : public TFailureReporter {
 public:
  explicit TErrReporter(std::ostream& err) : err_(err) {}
  void Report(const std::string& path, std::string_view message) const override {
    ReportFailure(err_, path, message);
  }
  void Report(const std::string& path, const EInOutError& error) const override {
    ReportFailure(err_, path, FailureText(error));
  }

 private:
  std::ostream& err_;
};

// Results that could not be written are a failure of their own, told on stderr, since a script
// reading them would otherwise take an empty answer for a complete one.
int WithResultsWritten(int status, std::ostream& out, std::ostream& err) {
  if (out.flush()) return status;
  err << "ktr: The results could not be written to standard output.\n";
  err.flush();
  return std::max(status, KtrOutputFailure);
}

// A file name that begins with '-' is read as an option, whatever the parser then makes of it.
std::string DashedNameHint(const CLI::App& app, int argc, const char* const* argv) {
  const auto known = [&app](const std::string& name) {
    if (app.get_option_no_throw(name) != nullptr) return true;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
      if (command->get_option_no_throw(name) != nullptr) return true;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    // A short option may carry its value or further short flags in the same word (-fo, -oout).
    const std::string option = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (known(option)) continue;
    return "ktr: " + arg + " is taken for an option; for a file of that name write ./" + arg +
           ", or put it after --\n";
  }
  return {};
}

}  // namespace

int RunKtr(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Talvor-KTR: unpacks compact engine-control-unit firmware dumps into full-size "
      "images, and packs edited images back into their dumps.",
      "ktr"};
  app.set_version_flag("--version", "Talvor-KTR V " KTR_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 a file's size matches no kind (for pack: or the image's size "
      "is not that of the dump's kind), 2 a file could not be read or written (or an existing "
      "output was kept, or memory ran out), 64 usage error, 65 pack refused: the image was "
      "changed outside the regions, 70 internal failure, 74 the results could not be written to "
      "standard output.\n");
  app.failure_message([argc, argv](const CLI::App* failed, const CLI::Error& e) {
    return "ktr: " + std::string(e.what()) + "\n" + DashedNameHint(*failed, argc, argv) +
           "Run with --help for more information.\n";
  });

  CLI::App* info = app.add_subcommand(
      "info",
      "Show the kind, sizes and regions of each compact file or full image, and what an "
      "image leaves out of a compact file.");
  std::vector<std::string> infoFiles;
  info->add_option("FILE", infoFiles, "Compact firmware file or full image")->required();

  CLI::App* unpack = app.add_subcommand(
      "unpack", "Write the full-size image of one compact file (-o) or of several (-d).");
  std::vector<std::string> inputs;
  std::string output;
  std::string dir;
  bool force = false;
  unpack->add_option("INPUT", inputs, "Compact firmware file")->required();
  CLI::Option* outputOption =
      unpack->add_option("-o,--output", output, "Image file to write, for a single INPUT")
          ->type_name("FILE");
  CLI::Option* dirOption =
      unpack->add_option("-d,--dir", dir, "Folder in which each INPUT becomes <base name>_full.bin")
          ->type_name("DIR");
  outputOption->excludes(dirOption);
  unpack->add_flag("-f,--force", force, "Replace output files that already exist");

  CLI::App* pack = app.add_subcommand(
      "pack",
      "Write DUMP with each region's bytes taken from the edited full IMAGE to OUTPUT: the way "
      "back from unpack.");
  TPackRequest packRequest;
  pack->add_option("IMAGE", packRequest.Image, "Full image, as edited")->required();
  pack->add_option("DUMP", packRequest.Dump, "Compact file the image was unpacked from")
      ->required();
  pack->add_option("-o,--output", packRequest.Output, "Compact file to write")
      ->required()
      ->type_name("FILE");
  pack->add_flag("-f,--force", packRequest.Force,
                 "Replace OUTPUT if it exists; IMAGE and DUMP are never replaced");

  std::vector<TUnpackJob> jobs;
  try {
    app.parse(argc, argv);
    if (pack->parsed()) {
      if (const auto clash = PackPathClash(packRequest)) throw CLI::ValidationError(*clash);
    }
    if (unpack->parsed()) {
      if (outputOption->count() == 0 && dirOption->count() == 0)
        throw CLI::ValidationError("unpack needs --output FILE or --dir DIR");
      // An empty name would quietly mean the current folder, or no file at all.
      if (outputOption->count() != 0 && output.empty())
        throw CLI::ValidationError("--output needs a file name");
      if (dirOption->count() != 0 && dir.empty())
        throw CLI::ValidationError("--dir needs a folder name; for the current folder give -d .");
      if (outputOption->count() != 0) {
        if (inputs.size() != 1)
          throw CLI::ValidationError("--output takes exactly one INPUT; use --dir for several");
        jobs.push_back({inputs.front(), output});
      } else {
        jobs = PlanBatch(inputs, dir);
      }
      RefuseWritesOverInputs(jobs);
    }
  } catch (const CLI::ParseError& e) {
    return WithResultsWritten(app.exit(e, out, err) == 0 ? KtrSuccess : KtrUsageError, out, err);
  } catch (const std::bad_alloc&) {
    err << "ktr: " << OutOfMemoryText << '\n';
    return KtrInternalError;
  }

  int status = KtrSuccess;
  try {
    if (info->parsed()) {
      status = Info(infoFiles, out, err);
    } else if (pack->parsed()) {
      status = Pack(packRequest, out, TErrReporter(err));
    } else {
      // A second image into a file this run has already written (names that a file system took
      // as one although planning could not tell) is refused rather than lose the first.
      std::set<TFileIdentity> written;
      for (const TUnpackJob& job : jobs) {
        const auto target = KnownIdentityOf(job.Output);
        if (target && written.contains(*target)) {
          ReportFailure(err, job.Output,
                        "Is a file this run has already written an image to; not replaced.");
          status = std::max(status, KtrInOutFailure);
          continue;
        }
        const int done = UnpackOne(job, force, dirOption->count() != 0, out, err);
        status = std::max(status, done);
        if (const auto image = done == KtrSuccess ? KnownIdentityOf(job.Output) : std::nullopt)
          written.insert(*image);
      }
    }
  } catch (const std::bad_alloc&) {
    err << "ktr: " << OutOfMemoryText << '\n';
    status = KtrInternalError;
  } catch (const std::exception& e) {
    err << "ktr: " << AsSentence(e.what()) << '\n';
    status = KtrInternalError;
  }
  return WithResultsWritten(status, out, err);
}
