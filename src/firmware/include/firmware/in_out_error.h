#pragma once

#include <stdexcept>
#include <string>
#include <utility>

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

// A commit that was not to replace anything found something standing at the target by then:
// code 80 (a file exists) on every system, so that the caller can say so in its own words.
class ETargetExists : public EInOutError {
 public:
  explicit ETargetExists(std::string systemText = {}) : EInOutError(80, std::move(systemText)) {}
};
