/*
 * Runs the whole ktr command line: declares info, unpack and pack to CLI11, parses argv and passes
 * the work to the chosen command. The parser fills local variables of RunKtr, so these must
 * outlive both the parse and the command. Rules that span several options are checked right after
 * parsing and thrown as CLI11 validation errors, which gives them the same message form and exit
 * status as a mistyped option. Parse errors and finished commands both leave through
 * WithResultsWritten, so lost output changes the status.
 */
#include "cli/ktr_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli_text.h"
#include "describe.h"
#include "exit_statuses.h"
#include "firmware/messages.h"
#include "firmware/names.h"
#include "pack_command.h"
#include "unpack_command.h"
#include "version.h"

namespace {

// The footer of ktr's help: each exit status and its meaning.
std::string ExitStatusHelp() {
  std::string help = "Exit status (when several files fail, the larger one):\n";
  for (const auto& [status, meaning] : ExitStatusMeanings)
    help += "  " + std::to_string(status) + " " + std::string(meaning) + "\n";
  return help;
}

// Results that could not be written are a failure of their own, told on stderr, since a script
// reading them would otherwise take an empty answer for a complete one.
int WithResultsWritten(int status, std::ostream& out, std::ostream& err) {
  // Flushing brings out a failure that buffering would hide until exit, and the stream also tests
  // false if an earlier write failed.
  if (out.flush()) return status;
  err << "ktr: The results could not be written to standard output.\n";
  err.flush();
  // A wrong size (1) becomes 74 here, following the rule that the larger status wins.
  return std::max(status, KtrOutputFailure);
}

// A file name that begins with '-' is read as an option, whatever the parser then makes of it.
std::string DashedNameHint(const CLI::App& app, int argc, const char* const* argv) {
  // Looks in the given app first, then in its subcommands. The filter that accepts everything
  // matters: without one, CLI11 returns only the subcommands that were parsed, and a failed parse
  // may not have got that far.
  const auto find = [&app](const std::string& name) -> const CLI::Option* {
    if (const CLI::Option* option = app.get_option_no_throw(name)) return option;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
      if (const CLI::Option* option = command->get_option_no_throw(name)) return option;
    return nullptr;
  };
  // Whether the word is options alone: a long one (up to '='), or short ones run together, each
  // a flag but the last, which may carry its value in the rest of the word (-fo, -oout, not
  // -f.bin).
  const auto allOptions = [&find](const std::string& arg) {
    // A long option is looked up without its value, so --output=a.bin is sought as --output.
    // Reading arg[1] relies on the caller having passed over words shorter than two characters.
    if (arg[1] == '-') return find(arg.substr(0, arg.find('='))) != nullptr;
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const CLI::Option* option = find(std::string("-") + arg[at]);
      if (option == nullptr) return false;
      if (option->get_expected_min() != 0) return true;  // takes a value: the rest is it
    }
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is taken as a plain name, so no word after it can have been misread.
    if (arg == "--") break;
    // A lone "-" and words made up of known options are passed over. For -x.bin, x is no option,
    // so the hint suggests ./-x.bin; only the first such word is named.
    if (arg.size() < 2 || arg[0] != '-' || allOptions(arg)) continue;
    const std::string shown = ShownName(arg);
    return "ktr: " + shown + " is taken for an option; for a file of that name write ./" + shown +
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
  // Exactly one command must be given, which the choice of command after parsing relies on.
  app.require_subcommand(1);
  app.footer(ExitStatusHelp());
  // The error text can quote words from the command line, so it passes through ShownName like any
  // file name.
  app.failure_message([argc, argv](const CLI::App* failed, const CLI::Error& e) {
    return "ktr: " + ShownName(e.what()) + "\n" + DashedNameHint(*failed, argc, argv) +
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
  // CLI11 makes the exclusion work both ways, so the checks after parsing need not handle both
  // options being given.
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

  // Empty until an unpack request has passed its checks. It is declared outside the try block so
  // that the object whose clashes were checked is the one that runs.
  std::optional<TUnpackRun> unpackRun;
  try {
    app.parse(argc, argv);
    if (pack->parsed()) {
      if (const auto clash = PackPathClash(packRequest)) throw CLI::ValidationError(*clash);
    }
    if (unpack->parsed()) {
      // count() tells whether an option was given at all, which an empty string could not show.
      if (outputOption->count() == 0 && dirOption->count() == 0)
        throw CLI::ValidationError("unpack needs --output FILE or --dir DIR");
      // An empty name would quietly mean the current folder, or no file at all.
      if (outputOption->count() != 0 && output.empty())
        throw CLI::ValidationError("--output needs a file name");
      if (dirOption->count() != 0 && dir.empty())
        throw CLI::ValidationError("--dir needs a folder name; for the current folder give -d .");
      if (outputOption->count() != 0 && inputs.size() != 1)
        throw CLI::ValidationError("--output takes exactly one INPUT; use --dir for several");
      // The run is built before its clash check, as Clash() is asked of the run itself; a clash
      // ends in the handler below, before Run is called.
      unpackRun.emplace(TUnpackRequest{inputs, output, dir, force});
      if (const auto clash = unpackRun->Clash()) throw CLI::ValidationError(*clash);
    }
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, and exit() returns 0 for those. Its other codes
    // are replaced by KtrUsageError, since they are numbered by CLI11 and not by ktr's own list.
    // Help goes to out, so it too must be seen to arrive.
    return WithResultsWritten(app.exit(e, out, err) == 0 ? KtrSuccess : KtrUsageError, out, err);
  } catch (const std::bad_alloc&) {
    err << "ktr: " << OutOfMemoryText << '\n';
    return KtrInternalError;
  }

  int status = KtrSuccess;
  const TFailureReporter failures(err);
  try {
    // One of the three commands was parsed, so the last branch can only be unpack, and for that
    // unpackRun was filled above.
    if (info->parsed())
      status = Info(infoFiles, out, failures);
    else if (pack->parsed())
      status = Pack(packRequest, out, failures);
    else
      status = unpackRun->Run(out, failures);
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, the base of std::bad_alloc, or
    // it would never be reached.
    err << "ktr: " << OutOfMemoryText << '\n';
    status = KtrInternalError;
  } catch (const std::exception& e) {
    err << "ktr: " << AsSentence(e.what()) << '\n';
    status = KtrInternalError;
  }
  // Also reached after a caught exception, so results printed before it are still flushed and
  // checked.
  return WithResultsWritten(status, out, err);
}
