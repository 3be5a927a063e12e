/*
 * Builds the message an I/O exception carries, from its code and the system's words or from a
 * reason given by the caller. Either way the code and the system's words stay readable apart from
 * the message.
 */
#include "firmware/in_out_error.h"

#include <utility>

namespace {

// The code's message, and beside an unnamed code the system's own words where there are some.
std::string ShownFor(int code, const std::string& systemText) {
  std::string message = EInOutError::MessageFor(code);
  // Code 1006 with text "x" gives "I/O error 1006 (x)"; code 5 stays "File access denied".
  if (!EInOutError::HasNamedMessage(code) && !systemText.empty())
    message += " (" + systemText + ")";
  return message;
}

}  // namespace

// The base is initialised before the members, so ShownFor reads systemText before it is moved
// from.
EInOutError::EInOutError(int code, std::string systemText)
    : std::runtime_error(ShownFor(code, systemText)),
      code_(code),
      systemText_(std::move(systemText)) {}

EInOutError::EInOutError(int code, const std::string& message, std::string systemText)
    : std::runtime_error(message), code_(code), systemText_(std::move(systemText)) {}

EInOutError EInOutError::Because(int code, const std::string& reason, std::string systemText) {
  return EInOutError(code, reason, std::move(systemText));
}

std::string EInOutError::MessageFor(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

bool EInOutError::HasNamedMessage(int code) {
  // This wording must match MessageFor's default exactly, or unnamed codes would count as named.
  return MessageFor(code) != "I/O error " + std::to_string(code);
}

// what() already includes any system words shown for an unnamed code.
EUnflushedName::EUnflushedName(const EInOutError& failure)
    : EInOutError(Because(failure.ErrorCode(),
                          "Was written, but its folder could not be flushed to disk (" +
                              std::string(failure.what()) +
                              "), so a power cut could still take it back",
                          failure.SystemText())) {}
