#pragma once

// Rules for file names that need no system to answer them.

#include <string>
#include <string_view>

// A broad lower case of the letters that case-insensitive file systems (FAT, exFAT, NTFS, ext4
// with case folding) fold: the capitals of Latin, Greek and Cyrillic become small letters;
// everything else, bytes that are not UTF-8 included, stays as it is.
std::string LowerCaseFolded(std::string_view name);
