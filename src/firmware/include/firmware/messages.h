#pragma once

// Texts and text rules that the window and ktr show alike.

#include <string>
#include <string_view>

#include "firmware/output_guard.h"

inline constexpr std::string_view WrongSizeText = "Прошивка имеет неверный размер";

// A failure's message shown as a sentence: a full stop is added when the last character sorts
// after one, as the system's messages end in a letter or a digit; "!", ")" or "." stay as they
// are.
std::string AsSentence(std::string_view message);

// Why an output is not written, in the words ktr and the window both use, for the refusals of one
// output just before it is written (WrittenBefore, the things that are no file, Exists), naming
// what would have been written ("image", "dump"). Empty for the others.
std::string OutputRefusalText(TOutputRefusal refusal, std::string_view written = "image");
