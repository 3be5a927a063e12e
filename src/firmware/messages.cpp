/*
 * Words messages for a person: one function closes a text with a full stop, the other explains a
 * refused output.
 */
#include "firmware/messages.h"

std::string AsSentence(std::string_view message) {
  std::string text(message);
  // Compared as unsigned, since a UTF-8 byte such as 0xB0 is negative where char is signed and
  // would miss its full stop; a closing '.', '!' or ')' is not above '.' and gets none.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

std::string OutputRefusalText(TOutputRefusal refusal, std::string_view written) {
  const std::string file(written);
  switch (refusal) {
    case TOutputRefusal::WrittenBefore:
      return "Is a file this run has already written an image to; not replaced.";
    case TOutputRefusal::Folder:
      return "Is a folder; give the " + file + " a file name.";
    case TOutputRefusal::Device:
      return "Is a device, not a file; no " + file + " is written there.";
    case TOutputRefusal::Pipe:
      return "Is a pipe (FIFO), not a file; no " + file + " is written there.";
    case TOutputRefusal::Stream:
      return "Names an alternate data stream, not a file; no " + file + " is written there.";
    case TOutputRefusal::NotAFile:
      return "Is no regular file; no " + file + " is written there.";
    case TOutputRefusal::Exists:
      return "Output file exists; use --force to replace it.";
    // A new enumerator would also end here, with an empty text and no compiler warning.
    default:
      return {};
  }
}
