/*
 * Prepares the process, standard descriptors first, then runs ktr on them.
 */
#include <iostream>

#include "cli/ktr_app.h"
#include "firmware/process.h"

int main(int argc, char** argv) {
  ReserveStandardStreams();
  PrepareProcessForWriting();
  return RunKtr(argc, argv, std::cout, std::cerr);
}
