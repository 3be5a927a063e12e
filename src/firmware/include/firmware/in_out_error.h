#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The failure of a file operation. The code is the system's own error code, or 100 for a read
// that found the file ended before the bytes asked for and 101 for a write that stored nothing.
// Its message is the code's own where the code has one ("File not found"); otherwise "I/O error"
// and the code, followed by the system's own words for it where the system gave some. Where the
// code alone would misname the cause (a folder given as a dump, a loop of links), the failure says
// what is wrong instead, and keeps the code.
class EInOutError : public std::runtime_error {
 public:
  // systemText is the system's own description of the failure, where it gave one.
  explicit EInOutError(int code, std::string systemText = {});

  // The failure with a message of its own, for a cause that the code would misname.
  static EInOutError Because(int code, const std::string& reason, std::string systemText = {});

  int ErrorCode() const noexcept { return code_; }
  const std::string& SystemText() const noexcept { return systemText_; }

  static std::string MessageFor(int code);
  // Whether the code has a message of its own rather than "I/O error" and its number.
  static bool HasNamedMessage(int code);

 private:
  EInOutError(int code, const std::string& message, std::string systemText);

  int code_;
  std::string systemText_;
};

// A commit that was not to replace anything found something standing at the target by then:
// code 80 (a file exists) on every system, so that the caller can say so in its own words.
class ETargetExists : public EInOutError {
 public:
  explicit ETargetExists(std::string systemText = {}) : EInOutError(80, std::move(systemText)) {}
};

// The finished file took its name, but the folder that holds the name could not be flushed to
// disk: the file is there, yet a power cut could still take it back.
class EUnflushedName : public EInOutError {
 public:
  explicit EUnflushedName(const EInOutError& failure);
};
