/*
 * Compares two byte buffers for a gtest assertion, lengths first and then contents, and explains a
 * failure in its message.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "test_files.h"

// Reports the first differing offset instead of two megabytes of bytes.
inline ::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  // Reads actual as far as expected goes, so the equal lengths checked above keep it in bounds.
  const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin());
  if (diff.first == expected.end()) return ::testing::AssertionSuccess();
  // Hex stays set for the offset and both values; int makes them print as numbers, not characters.
  std::ostringstream where;
  where << std::hex << "first difference at 0x" << (diff.first - expected.begin()) << ": 0x"
        << int{*diff.second} << ", expected 0x" << int{*diff.first};
  return ::testing::AssertionFailure() << where.str();
}
