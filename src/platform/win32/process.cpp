/*
 * Expands a file pattern into a sorted list of paths; the two preparation steps do nothing on
 * Windows.
 */
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

// Windows sends no signal for a file-size limit, and its console ends programs otherwise; the
// temporary file goes by itself when a program ends.
void PrepareProcessForWriting() {}

void ReserveStandardStreams() {}

std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern) {
  // The search returns bare names, so the pattern's folder is kept for them: "dumps\*.bin" gives
  // "dumps\". With no separator, npos + 1 is 0 and the folder is empty.
  const std::wstring folder = pattern.substr(0, pattern.find_last_of(L"\\/:") + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
  // No match and a failed search both end here with an empty list.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    constexpr DWORD skipped =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((found.dwFileAttributes & skipped) == 0) names.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const int folded = ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE);
    // Names that differ only in case fall back to a plain comparison, which keeps the order fixed.
    return folded != CSTR_EQUAL ? folded == CSTR_LESS_THAN : a < b;
  });
  for (std::wstring& name : names) name.insert(0, folder);
  return names;
}

}  // namespace platform
