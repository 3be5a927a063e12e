#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/in_out_error.h"

// How ktr shows a failure that concerns one file, lent to the commands kept in files of their own
// so that every failure reads alike.
class TFailureReporter {
 public:
  virtual void Report(const std::string& path, std::string_view message) const = 0;
  virtual void Report(const std::string& path, const EInOutError& error) const = 0;

 protected:
  ~TFailureReporter() = default;
};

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
