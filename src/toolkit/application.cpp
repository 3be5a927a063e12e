/*
 * Turns whatever an event handler throws, derived from std::exception or not, into text for an
 * error box.
 */
#include "toolkit/application.h"

#include <exception>
#include <utility>

#include "firmware/messages.h"

void TApplication::ShowException(std::exception_ptr failure) {
  std::string message;
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  ShowMessageBox(AsSentence(message), title_, TMessageBoxIcon::Error);
}

void RunHandler(const std::function<void()>& handler) {
  // Calling an empty std::function throws std::bad_function_call, which would show an error box
  // for an event nobody handles.
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    TApplication::Current().ShowException(std::current_exception());
  }
}
