#pragma once

// Text is UTF-8 inside the program and UTF-16 at Windows' calls; every conversion between the two
// goes through these. They need no system: on Windows a unit is a wchar_t, as the system's calls
// take it, elsewhere a char16_t, so that the same rules are tested on every system.

#include <optional>
#include <string>
#include <string_view>

namespace utf16 {

#ifdef _WIN32
using TUnit = wchar_t;
#else
using TUnit = char16_t;
#endif
static_assert(sizeof(TUnit) == 2, "a UTF-16 unit");
using TText = std::basic_string<TUnit>;
using TTextView = std::basic_string_view<TUnit>;

// Refused: text that the other encoding cannot hold exactly (bytes that are not UTF-8, one half
// of a surrogate pair without the other) gives nothing, so that two different names can never
// become one. Replaced: such text becomes U+FFFD, for what is only shown.
enum class TInvalid { Refused, Replaced };

std::optional<TText> FromUtf8(std::string_view utf8, TInvalid invalid = TInvalid::Refused);

std::optional<std::string> ToUtf8(TTextView wide, TInvalid invalid = TInvalid::Refused);

// For a name the system gave (a dialog's choice, a dropped file): exact UTF-8 where the name has
// one. Half of a surrogate pair, which NTFS allows in a name, is kept as its own three bytes
// (as UTF-8 would write the code point), which no conversion back accepts: the name is then
// refused as an invalid one when it is used, where U+FFFD would have opened or replaced
// another file.
std::string NameUtf8(TTextView wide);

// The way back from NameUtf8, for a name given to the system again (a dialog's starting name):
// every name NameUtf8 made comes back unit for unit. Bytes that are not UTF-8 at all become
// U+FFFD.
TText NameWide(std::string_view utf8);

// For text that is only shown, never used as a name: it always converts, with U+FFFD for what
// the other encoding cannot hold.
inline TText ShownWide(std::string_view utf8) {
  return FromUtf8(utf8, TInvalid::Replaced).value_or(TText{});
}

inline std::string ShownUtf8(TTextView wide) {
  return ToUtf8(wide, TInvalid::Replaced).value_or(std::string{});
}

// Whether a unit is the first or the second half of a surrogate pair.
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace utf16
