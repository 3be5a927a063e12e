#include "cli/ktr_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_text.h"
#include "cli/describe.h"
#include "cli/pack_command.h"
#include "firmware/holder.h"
#include "firmware/in_out_error.h"
#include "firmware/layouts.h"
#include "firmware/platform_file.h"
#include "version.h"

namespace {

// ktr has no report area: it describes a loaded file in its own words, so the holder's lines go
// nowhere.
class TDiscardedLines final : public TReportLines {
 public:
  void Clear() override {}
  void Add(std::string_view) override {}
};

struct TUnpackJob {
  std::string Input;
  std::string Output;
};

// The system's messages end in a letter or a digit and are shown as sentences, as the window
// shows them.
std::string AsSentence(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

// A code without a message of its own is followed by the system's own words for it.
std::string AsSentence(const EInOutError& failure) {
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
      status = std::max(status, Describe(path, platform::TInputFile(path), description));
    } catch (const EInOutError& e) {
      ReportFailure(err, path, AsSentence(e));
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
  // Checked before the input is even read, so that a refused file costs nothing; the core is
  // told not to replace as well, in case the file appears while the input is read.
  if (!force && platform::PathExists(job.Output)) {
    ReportFailure(err, job.Output, OutputExistsText);
    return KtrInOutFailure;
  }

  TFirmwareHolder holder;
  TDiscardedLines report;
  try {
    if (holder.LoadFirmware(job.Input, report) == 0) {
      ReportFailure(err, job.Input, WrongSizeMessage(platform::TInputFile(job.Input).Size()));
      return KtrWrongSize;
    }
  } catch (const EInOutError& e) {
    ReportFailure(err, job.Input, AsSentence(e));
    return KtrInOutFailure;
  }

  TFirmwareKind written = 0;
  try {
    written = holder.UnpackFirmware(job.Output, report, force);
  } catch (const EInOutError& e) {
    ReportFailure(err, job.Output, AsSentence(e));
    return KtrInOutFailure;
  }
  if (batch) out << job.Output << ": ";
  out << LayoutOfKind(written).DoneMessage << '\n';
  return KtrSuccess;
}

// Each input becomes DIR/<base name>_full.bin. The whole batch is refused before anything is
// written when two inputs would end up under one name, or an output would replace an input of
// the same batch, since the result would then depend on the order of the files.
std::vector<TUnpackJob> PlanBatch(const std::vector<std::string>& inputs, const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<TUnpackJob> jobs;
  std::map<std::string, std::string> inputOf;
  for (const std::string& input : inputs) {
    fs::path name = fs::path(input).stem();
    name += "_full.bin";
    const std::string output = (fs::path(dir) / name).string();
    const auto [earlier, fresh] = inputOf.emplace(output, input);
    if (!fresh)
      throw CLI::ValidationError(earlier->second + " and " + input + " would both be unpacked to " +
                                 output);
    jobs.push_back({input, output});
  }
  for (const TUnpackJob& job : jobs) {
    const fs::path output = fs::path(job.Output).lexically_normal();
    for (const std::string& input : inputs) {
      if (fs::path(input).lexically_normal() == output)
        throw CLI::ValidationError(job.Input + " would be unpacked over the input " + input);
    }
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
    ReportFailure(err_, path, AsSentence(error));
  }

 private:
  std::ostream& err_;
};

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
      "output was kept), 64 usage error, 65 pack refused: the image was changed outside the "
      "regions, 70 internal failure.\n");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "ktr: " + std::string(e.what()) + "\nRun with --help for more information.\n";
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
      if (outputOption->count() != 0) {
        if (inputs.size() != 1)
          throw CLI::ValidationError("--output takes exactly one INPUT; use --dir for several");
        jobs.push_back({inputs.front(), output});
      } else {
        jobs = PlanBatch(inputs, dir);
      }
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? KtrSuccess : KtrUsageError;
  }

  try {
    if (info->parsed()) return Info(infoFiles, out, err);
    if (pack->parsed()) return Pack(packRequest, out, TErrReporter(err));
    int status = KtrSuccess;
    for (const TUnpackJob& job : jobs)
      status = std::max(status, UnpackOne(job, force, dirOption->count() != 0, out, err));
    return status;
  } catch (const std::exception& e) {
    err << "ktr: " << AsSentence(e.what()) << '\n';
    return KtrInternalError;
  }
}
