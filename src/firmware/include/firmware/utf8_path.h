#pragma once

// The program keeps every path as UTF-8 text. std::filesystem::path built from a plain char
// string reads it in the system's narrow encoding, which on Windows is not UTF-8, so a Cyrillic
// name would be taken apart byte by byte; these two helpers are the only crossings, and both say
// UTF-8 through char8_t.

#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  std::u8string text(utf8.size(), u8'\0');
  for (std::size_t i = 0; i < utf8.size(); ++i) text[i] = static_cast<char8_t>(utf8[i]);
  return std::filesystem::path(text);
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  std::string utf8(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) utf8[i] = static_cast<char>(text[i]);
  return utf8;
}
