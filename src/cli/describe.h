#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli_text.h"
#include "firmware/survey.h"

// `ktr info`: each file described on out, one after another with a blank line between; a file
// that cannot be read is reported instead. Returns the exit status.
int Info(const std::vector<std::string>& paths, std::ostream& out,
         const TFailureReporter& failures);

// What `ktr info` says of one file: a compact dump with its regions and the input bytes its image
// leaves out, a full image with the kind it belongs to, or a file of neither size. Returns the
// file's exit status.
int Describe(const std::string& path, const TFileSurvey& file, std::ostream& out);
