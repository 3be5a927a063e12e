#pragma once

#include <iosfwd>
#include <string>

#include "firmware/platform_file.h"

// What `ktr info` says of one file: a compact dump with its regions and the input bytes its image
// leaves out, a full image with the kind it belongs to, or a file of neither size. Returns the
// file's exit status. Throws EInOutError when the file cannot be read.
int Describe(const std::string& path, const platform::TInputFile& file, std::ostream& out);
