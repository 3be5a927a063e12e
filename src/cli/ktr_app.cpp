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

#include "firmware/holder.h"
#include "firmware/in_out_error.h"
#include "firmware/layouts.h"
#include "firmware/platform_file.h"

namespace {

constexpr std::string_view WrongSizeText = "Прошивка имеет неверный размер";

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

std::string Hex(std::uint64_t value, int width = 0) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(width) << value;
  return text.str();
}

// First and last byte of a range, as a workshop reads them in a hex editor.
std::string Range(std::uint32_t offset, std::uint32_t length) {
  return Hex(offset, 6) + "-" + Hex(offset + length - 1, 6);
}

// The system's messages end in a letter or a digit and are shown as sentences, as the window
// shows them.
std::string AsSentence(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void ReportFailure(std::ostream& err, const std::string& path, std::string_view message) {
  err << "ktr: " << path << ": " << message << '\n';
}

std::string AcceptedSizes() {
  std::string sizes;
  for (const TFirmwareLayout& layout : FirmwareLayouts) {
    if (!sizes.empty()) sizes += ", ";
    sizes += std::to_string(layout.InputSize);
  }
  return sizes;
}

int Describe(const std::string& path, std::uint64_t size, std::ostream& out) {
  out << path << '\n';
  const TFirmwareLayout* layout = FindLayoutBySize(size);
  if (layout == nullptr) {
    out << "  " << WrongSizeText << '\n'
        << "  input size: " << size << " bytes\n"
        << "  accepted sizes: " << AcceptedSizes() << '\n';
    return KtrWrongSize;
  }
  const std::uint32_t length = FinishedLength(*layout);
  out << "  kind " << layout->Kind << ": " << layout->KindLabel << '\n'
      << "  input size: " << size << " bytes (" << Hex(size) << ")\n"
      << "  image length: " << length << " bytes (" << Hex(length) << ")\n";
  char name = 'A';
  for (const TFirmwareRegion& region : layout->Regions) {
    out << "  region " << name++ << ": input " << Range(region.InputOffset, region.Length)
        << " -> output " << Range(region.OutputOffset, region.Length) << ", " << region.Length
        << " bytes\n";
  }
  return KtrSuccess;
}

int Info(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err) {
  int status = KtrSuccess;
  bool first = true;
  for (const std::string& path : paths) {
    std::uint64_t size = 0;
    try {
      size = platform::TInputFile(path).Size();
    } catch (const EInOutError& e) {
      ReportFailure(err, path, AsSentence(e.what()));
      status = std::max(status, KtrInOutFailure);
      continue;
    }
    if (!first) out << '\n';
    first = false;
    status = std::max(status, Describe(path, size, out));
  }
  return status;
}

int UnpackOne(const TUnpackJob& job, bool force, bool batch, std::ostream& out, std::ostream& err) {
  // Checked before the input is even read, so that a refused file costs nothing; the core is
  // told not to replace as well, in case the file appears while the input is read.
  if (!force && platform::PathExists(job.Output)) {
    ReportFailure(err, job.Output, "Output file exists; use --force to replace it.");
    return KtrInOutFailure;
  }

  TFirmwareHolder holder;
  TDiscardedLines report;
  try {
    if (holder.LoadFirmware(job.Input, report) == 0) {
      const std::uint64_t size = platform::TInputFile(job.Input).Size();
      ReportFailure(err, job.Input,
                    std::string(WrongSizeText) + " (" + std::to_string(size) +
                        " bytes; accepted sizes: " + AcceptedSizes() + ")");
      return KtrWrongSize;
    }
  } catch (const EInOutError& e) {
    ReportFailure(err, job.Input, AsSentence(e.what()));
    return KtrInOutFailure;
  }

  TFirmwareKind written = 0;
  try {
    written = holder.UnpackFirmware(job.Output, report, force);
  } catch (const EInOutError& e) {
    ReportFailure(err, job.Output, AsSentence(e.what()));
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

}  // namespace

int RunKtr(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Talvor-KTR: unpacks compact engine-control-unit firmware dumps into full-size "
      "images.",
      "ktr"};
  app.set_version_flag("--version", "Talvor-KTR V 0.4");
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 a file's size matches no kind, 2 a file could not be read or "
      "written (or an existing output was kept), 64 usage error, 70 internal failure.\n");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "ktr: " + std::string(e.what()) + "\nRun with --help for more information.\n";
  });

  CLI::App* info = app.add_subcommand(
      "info", "Show the kind, input size, image length and regions of each compact file.");
  std::vector<std::string> infoFiles;
  info->add_option("FILE", infoFiles, "Compact firmware file")->required();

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

  std::vector<TUnpackJob> jobs;
  try {
    app.parse(argc, argv);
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
    int status = KtrSuccess;
    for (const TUnpackJob& job : jobs)
      status = std::max(status, UnpackOne(job, force, dirOption->count() != 0, out, err));
    return status;
  } catch (const std::exception& e) {
    err << "ktr: " << AsSentence(e.what()) << '\n';
    return KtrInternalError;
  }
}
