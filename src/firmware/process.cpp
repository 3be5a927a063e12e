/*
 * Passes each call straight to the platform layer, so callers need only the firmware header;
 * FilesMatchingPattern exists only on Windows.
 */
#include "firmware/process.h"

#include "platform/process.h"

void PrepareProcessForWriting() { platform::PrepareProcessForWriting(); }

void ReserveStandardStreams() { platform::ReserveStandardStreams(); }

#ifdef _WIN32
std::vector<std::wstring> FilesMatchingPattern(const std::wstring& pattern) {
  return platform::FilesMatchingPattern(pattern);
}
#endif
