#pragma once

#include <iosfwd>

// Exit statuses of ktr. When several files fail in different ways, the larger status wins.
inline constexpr int KtrSuccess = 0;
inline constexpr int KtrWrongSize = 1;
inline constexpr int KtrInOutFailure = 2;
// Refused: a pack would lose edits made outside the regions.
inline constexpr int KtrDataError = 65;
inline constexpr int KtrUsageError = 64;
inline constexpr int KtrInternalError = 70;
// The results could not be written to standard output (sysexits' EX_IOERR).
inline constexpr int KtrOutputFailure = 74;

// The whole command line program: parses argv, does the work through the conversion core, writes
// results to out and failures to err, and returns the exit status.
int RunKtr(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
