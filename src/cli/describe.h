#pragma once

#include <iosfwd>
#include <string>

#include "firmware/survey.h"

// What `ktr info` says of one file: a compact dump with its regions and the input bytes its image
// leaves out, a full image with the kind it belongs to, or a file of neither size. Returns the
// file's exit status.
int Describe(const std::string& path, const TFileSurvey& file, std::ostream& out);
