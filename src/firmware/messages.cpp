#include "firmware/messages.h"

std::string AsSentence(std::string_view message) {
  std::string text(message);
  // Compared as unsigned, since a UTF-8 byte such as 0xB0 is negative where char is signed and
  // would miss its full stop; a closing '.', '!' or ')' is not above '.' and gets none.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}
