#pragma once

// ktr run under the cut point (cut_point.cpp): stopped just before its cut-th flush, link or
// rename, so that a test can pull the storage away at that very moment, then ended or let go on.

#include <sys/types.h>

#include <string>
#include <vector>

struct TStopped {
  pid_t pid = -1;
  int out = -1, err = -1;  // the program's standard output and error, to be read
  bool ended = false;      // ended before the cut (or cut 0: ran whole)
  int status = 0;
};

// With cut 0 the program runs whole; with a log, every watched call is named there, one a line.
TStopped RunUntil(const std::vector<std::string>& args, int cut, const std::string& log = {});

// Whatever the program had written to its standard output, once it can write no more (ended, or
// killed where it stands).
std::string Collect(TStopped& run);

// Lets a stopped program go on to its end; what it wrote to its standard output and error.
struct TFinished {
  int status = 0;
  std::string out, err;
};
TFinished Finish(TStopped& run);
