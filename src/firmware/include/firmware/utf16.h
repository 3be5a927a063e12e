#pragma once

// Windows only. Text is UTF-8 inside the program and UTF-16 at the system's calls; every
// conversion between the two goes through this pair.

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace utf16 {

// Refused: text that the other encoding cannot hold exactly (bytes that are not UTF-8, one half
// of a surrogate pair without the other) gives nothing, so that two different names can never
// become one. Replaced: such text becomes U+FFFD, for what is only shown.
enum class TInvalid { Refused, Replaced };

inline std::optional<std::wstring> FromUtf8(std::string_view utf8,
                                            TInvalid invalid = TInvalid::Refused) {
  if (utf8.empty()) return std::wstring{};
  if (utf8.size() > INT_MAX) return std::nullopt;
  const DWORD flags = invalid == TInvalid::Refused ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(utf8.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), size);
  return wide;
}

inline std::optional<std::string> ToUtf8(std::wstring_view wide,
                                         TInvalid invalid = TInvalid::Refused) {
  if (wide.empty()) return std::string{};
  if (wide.size() > INT_MAX) return std::nullopt;
  const DWORD flags = invalid == TInvalid::Refused ? WC_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(wide.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// For a name the system gave (a dialog's choice, a dropped file): exact UTF-8 where the name has
// one. Half of a surrogate pair, which NTFS allows in a name, is kept as its own three bytes
// (as UTF-8 would write the code point), which no conversion back accepts: the name is then
// refused as an invalid one when it is used, where U+FFFD would have opened or replaced
// another file.
inline std::string NameUtf8(std::wstring_view wide) {
  std::string utf8;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    const bool pair =
        i + 1 < wide.size() && IS_HIGH_SURROGATE(wide[i]) && IS_LOW_SURROGATE(wide[i + 1]);
    if (pair) {
      ++i;
      continue;
    }
    const bool half = i < wide.size() && (IS_HIGH_SURROGATE(wide[i]) || IS_LOW_SURROGATE(wide[i]));
    if (!half && i < wide.size()) continue;
    // The text before it holds no half pair, so it converts exactly.
    utf8 += ToUtf8(wide.substr(start, i - start)).value_or(std::string{});
    if (half) {
      const unsigned unit = static_cast<unsigned>(wide[i]) & 0xFFFFU;
      utf8 += static_cast<char>(0xE0U | (unit >> 12));
      utf8 += static_cast<char>(0x80U | ((unit >> 6) & 0x3FU));
      utf8 += static_cast<char>(0x80U | (unit & 0x3FU));
    }
    start = i + 1;
  }
  return utf8;
}

// The way back from NameUtf8, for a name given to the system again (a dialog's starting name):
// every name NameUtf8 made comes back unit for unit. Bytes that are not UTF-8 at all become
// U+FFFD.
inline std::wstring NameWide(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  const auto byte = [utf8](std::size_t at) { return static_cast<unsigned char>(utf8[at]); };
  const auto continues = [&](std::size_t at) {
    return at < utf8.size() && (byte(at) & 0xC0U) == 0x80U;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned lead = byte(i);
    std::size_t length = 1;
    unsigned point = 0xFFFDU;
    if (lead < 0x80U) {
      point = lead;
    } else if (lead >= 0xC2U && lead < 0xE0U && continues(i + 1)) {
      length = 2;
      point = ((lead & 0x1FU) << 6) | (byte(i + 1) & 0x3FU);
    } else if (lead >= 0xE0U && lead < 0xF0U && continues(i + 1) && continues(i + 2)) {
      const unsigned value =
          ((lead & 0x0FU) << 12) | ((byte(i + 1) & 0x3FU) << 6) | (byte(i + 2) & 0x3FU);
      if (value >= 0x800U) {
        length = 3;
        point = value;
      }
    } else if (lead >= 0xF0U && lead < 0xF5U && continues(i + 1) && continues(i + 2) &&
               continues(i + 3)) {
      const unsigned value = ((lead & 0x07U) << 18) | ((byte(i + 1) & 0x3FU) << 12) |
                             ((byte(i + 2) & 0x3FU) << 6) | (byte(i + 3) & 0x3FU);
      if (value >= 0x10000U && value < 0x110000U) {
        length = 4;
        point = value;
      }
    }
    if (point >= 0x10000U) {
      wide.push_back(static_cast<wchar_t>(0xD800U + ((point - 0x10000U) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00U + ((point - 0x10000U) & 0x3FFU)));
    } else {
      wide.push_back(static_cast<wchar_t>(point));
    }
    i += length;
  }
  return wide;
}

// For text that is only shown, never used as a name: it always converts, with U+FFFD for what
// the other encoding cannot hold.
inline std::wstring ShownWide(std::string_view utf8) {
  return FromUtf8(utf8, TInvalid::Replaced).value_or(std::wstring{});
}

inline std::string ShownUtf8(std::wstring_view wide) {
  return ToUtf8(wide, TInvalid::Replaced).value_or(std::string{});
}

}  // namespace utf16
