#pragma once

// Texts and text rules that the window and ktr show alike.

#include <string>
#include <string_view>

inline constexpr std::string_view WrongSizeText = "Прошивка имеет неверный размер";

// A failure's message shown as a sentence: a full stop is added when the last character sorts
// after one, as the system's messages end in a letter or a digit; "!", ")" or "." stay as they
// are.
std::string AsSentence(std::string_view message);
