#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/dialogs.h"

class TForm;

// The GUI application: initialises the toolkit, owns the message loop and shows every failure
// that escapes an event handler. Exactly one exists, for the whole run.
class TApplication {
 public:
  // Only the executable's path is taken from the arguments: the program reads no command line.
  TApplication(int argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Used for the taskbar button and as the caption of error boxes.
  const std::string& Title() const noexcept { return title_; }

  // Shows mainForm and runs the message loop until it is closed.
  int Run(TForm& mainForm);

  // The error box for a failure that ended an event handler: its message, a full stop added when
  // the last character sorts after one, the title as caption, the error icon.
  void ShowException(std::exception_ptr failure);

  // A message box owned by the application rather than by one of its forms.
  void ShowMessageBox(std::string_view text, std::string_view caption, TMessageBoxIcon icon);

  // The running application; only valid between construction and destruction.
  static TApplication& Current();

  struct Impl;

 private:
  std::string title_;
  std::unique_ptr<Impl> impl_;
};

// The application title for an executable: its file name without the folder and without
// everything from the first full stop, every character after the first in lower case.
std::string ApplicationTitleFromPath(std::string_view executablePath);

// Runs an event handler. A failure that escapes it is shown by the application's error box here,
// in our own frame, because neither Qt's frames nor the system's window procedures are built to
// be unwound by exceptions.
void RunHandler(const std::function<void()>& handler);
