#pragma once

#include <stdexcept>
#include <string>

// The failure of a file operation. The code is the system's own error code, or 100 for a read
// that delivered fewer bytes than asked and 101 for a write that stored fewer than asked.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);

  int ErrorCode() const noexcept { return code_; }

  static std::string MessageFor(int code);

 private:
  int code_;
};
