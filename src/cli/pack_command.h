#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli_text.h"

struct TPackRequest {
  std::string Image;
  std::string Dump;
  std::string Output;
  bool Force = false;
};

// Why OUTPUT may not be written, when it is IMAGE or DUMP under whatever name: pack never replaces
// the files it was given, not even with --force. A path whose identity cannot be read is left to
// the read or write that follows, which fails with that path named.
std::optional<std::string> PackPathClash(const TPackRequest& request);

// `ktr pack`: DUMP with its regions taken from the edited full IMAGE, written to OUTPUT. Returns
// the exit status.
int Pack(const TPackRequest& request, std::ostream& out, const TFailureReporter& failures);
