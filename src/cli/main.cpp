#include <iostream>

#include "cli/ktr_app.h"

int main(int argc, char** argv) { return RunKtr(argc, argv, std::cout, std::cerr); }
