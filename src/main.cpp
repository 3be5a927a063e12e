#include <exception>

#include "Unit1.h"
#include "firmware/process.h"
#include "toolkit/application.h"

int main(int argc, char* argv[]) {
  PrepareProcessForWriting();
  TApplication application(argc, argv);
  try {
    TForm1 Form1;
    return application.Run(Form1);
  } catch (...) {
    // Without a window there is nothing to go on with, but the user still learns why.
    application.ShowException(std::current_exception());
    return 1;
  }
}
