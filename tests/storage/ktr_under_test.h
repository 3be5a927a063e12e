#pragma once

// The ktr the storage rows run: the build's own, or another given by KTR_UNDER_TEST (an older
// build, to show that a row fails on it).

#include <cstdlib>
#include <string>

inline std::string KtrUnderTest() {
  const char* other = std::getenv("KTR_UNDER_TEST");
  return other != nullptr ? other : KTR_PROGRAM;
}
