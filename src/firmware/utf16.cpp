#include "firmware/utf16.h"

#include <cstddef>

namespace utf16 {
namespace {

constexpr char32_t Replacement = 0xFFFD;

unsigned Byte(std::string_view utf8, std::size_t at) {
  return static_cast<unsigned char>(utf8[at]);
}

bool Continues(std::string_view utf8, std::size_t at, unsigned low = 0x80, unsigned high = 0xBF) {
  return at < utf8.size() && Byte(utf8, at) >= low && Byte(utf8, at) <= high;
}

// One code point of well-formed UTF-8 at `at`, and how many bytes it takes; for a sequence that is
// not well-formed, nothing and the length of its longest well-formed start (at least one byte), so
// that a replacement stands for exactly that much.
struct TDecoded {
  std::optional<char32_t> Point;
  std::size_t Length;
};

TDecoded Decode(std::string_view utf8, std::size_t at) {
  const unsigned lead = Byte(utf8, at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // what the second byte may be
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  char32_t point = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (!(k == 1 ? Continues(utf8, at + k, low, high) : Continues(utf8, at + k)))
      return {std::nullopt, k};
    point = (point << 6) | (Byte(utf8, at + k) & 0x3F);
  }
  return {point, length};
}

void AppendUnits(TText& wide, char32_t point) {
  if (point >= 0x10000) {
    wide.push_back(static_cast<TUnit>(0xD800 + ((point - 0x10000) >> 10)));
    wide.push_back(static_cast<TUnit>(0xDC00 + ((point - 0x10000) & 0x3FF)));
  } else {
    wide.push_back(static_cast<TUnit>(point));
  }
}

// UTF-8 of a code point, surrogates too: a lone one is written as UTF-8 would write the number.
void AppendUtf8(std::string& utf8, char32_t point) {
  if (point < 0x80) {
    utf8 += static_cast<char>(point);
  } else if (point < 0x800) {
    utf8 += static_cast<char>(0xC0 | (point >> 6));
    utf8 += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (point >> 12));
    utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (point >> 18));
    utf8 += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The code point at `at` of UTF-16 text, a pair taken together; a lone half stands for itself.
char32_t PointAt(TTextView wide, std::size_t& at) {
  const char32_t unit = static_cast<char16_t>(wide[at++]);
  if (IsHighSurrogate(unit) && at < wide.size() &&
      IsLowSurrogate(static_cast<char16_t>(wide[at]))) {
    const char32_t low = static_cast<char16_t>(wide[at++]);
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

}  // namespace

std::optional<TText> FromUtf8(std::string_view utf8, TInvalid invalid) {
  TText wide;
  wide.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const TDecoded decoded = Decode(utf8, at);
    if (!decoded.Point && invalid == TInvalid::Refused) return std::nullopt;
    AppendUnits(wide, decoded.Point.value_or(Replacement));
    at += decoded.Length;
  }
  return wide;
}

std::optional<std::string> ToUtf8(TTextView wide, TInvalid invalid) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size();) {
    char32_t point = PointAt(wide, at);
    if (IsHighSurrogate(point) || IsLowSurrogate(point)) {
      if (invalid == TInvalid::Refused) return std::nullopt;
      point = Replacement;
    }
    AppendUtf8(utf8, point);
  }
  return utf8;
}

std::string NameUtf8(TTextView wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size();) AppendUtf8(utf8, PointAt(wide, at));
  return utf8;
}

TText NameWide(std::string_view utf8) {
  TText wide;
  wide.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    TDecoded decoded = Decode(utf8, at);
    // The three bytes NameUtf8 gives a lone half of a pair come back as that half.
    if (!decoded.Point && Byte(utf8, at) == 0xED && Continues(utf8, at + 1, 0xA0, 0xBF) &&
        Continues(utf8, at + 2))
      decoded = {0xD000 | ((Byte(utf8, at + 1) & 0x3F) << 6) | (Byte(utf8, at + 2) & 0x3F), 3};
    if (!decoded.Point) decoded.Length = 1;
    AppendUnits(wide, decoded.Point.value_or(Replacement));
    at += decoded.Length;
  }
  return wide;
}

}  // namespace utf16
