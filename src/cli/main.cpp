#include <iostream>

#include "cli/ktr_app.h"
#include "firmware/platform_file.h"

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::PrepareProcessForWriting();
  return RunKtr(argc, argv, std::cout, std::cerr);
}
