#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli_text.h"
#include "firmware/output_guard.h"

struct TUnpackRequest {
  std::vector<std::string> Inputs;
  std::string Output;  // -o: the image of the single input
  std::string Dir;     // -d: DIR/<base name>_full.bin for each input
  bool Force = false;
};

// One `ktr unpack`: the image of each input, planned as a whole before anything is read, so that
// no image replaces an input and no two images go into one file, whatever names and links lead
// there.
class TUnpackRun {
 public:
  explicit TUnpackRun(const TUnpackRequest& request);

  // Why the run may not start, as a usage error; nothing when it may.
  std::optional<std::string> Clash() const;

  // Writes the images one after another, a failed one reported and the others still written.
  // Returns the exit status.
  int Run(std::ostream& out, const TFailureReporter& failures);

 private:
  struct TJob {
    std::string Input;
    std::string Output;
  };

  int UnpackOne(std::size_t job, std::ostream& out, const TFailureReporter& failures);

  std::vector<TJob> jobs_;
  std::string dir_;
  bool batch_;
  TOutputGuard guard_;
};
