#pragma once

// Rules for file names that need no system to answer them.

#include <string>
#include <string_view>

// A broad lower case of the letters that case-insensitive file systems (FAT, exFAT, NTFS, ext4
// with case folding) fold: the capitals of Latin, Greek and Cyrillic become small letters;
// everything else, bytes that are not UTF-8 included, stays as it is.
std::string LowerCaseFolded(std::string_view name);

// A file name as it is shown to a person, on a terminal or in a window: what could make the text
// lie about itself is written out instead, so that a name can neither move the cursor, erase or
// hide text, break a line, nor turn the text around. Bytes that are not UTF-8, the C0 controls and
// DEL become \xHH (two hex digits, the byte itself); the C1 controls, the line and paragraph
// separators U+2028 and U+2029, and every character that shows as nothing (the zero-width ones,
// the soft hyphen, the bidirectional controls, the byte order mark, variation selectors, tags:
// Unicode's default-ignorable code points) become \uHHHH, or \UHHHHHHHH beyond U+FFFF.
// Everything else, a backslash included, stays as it is.
std::string ShownName(std::string_view name);
