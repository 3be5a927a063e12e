#pragma once

#include <stdexcept>
#include <string>

// The failure of a file operation. The code is the system's own error code, or 100 for a read
// that found the file ended before the bytes asked for and 101 for a write that stored nothing.
class EInOutError : public std::runtime_error {
 public:
  // systemText is the system's own description of the failure, where it gave one; the command
  // line shows it beside codes that have no message of their own.
  explicit EInOutError(int code, std::string systemText = {});

  int ErrorCode() const noexcept { return code_; }
  const std::string& SystemText() const noexcept { return systemText_; }

  static std::string MessageFor(int code);
  // Whether the code has a message of its own rather than "I/O error" and its number.
  static bool HasNamedMessage(int code);

 private:
  int code_;
  std::string systemText_;
};
