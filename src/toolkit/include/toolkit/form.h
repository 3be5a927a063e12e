#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// Font by family name and character height in pixels (at 96 dots per inch, 8 points is 11 pixels).
struct TFont {
  std::string Name;
  int Height;
};

enum class TColor { Default, BtnFace };
enum class TBorderStyle { Sizeable, Single };  // Single: fixed size, no maximise button
enum class TPosition { Default, DesktopCenter };

class TForm;

// A control placed on a form's client area, in client coordinates.
class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  void SetBounds(int left, int top, int width, int height);
  void SetFont(const TFont& font);
  // What a screen reader calls the control, where its text does not say it (a picture, a report).
  void SetAccessibleName(std::string_view name);

  // The toolkit's own widget behind the control; opaque outside the toolkit's implementation.
  struct Impl;
  Impl& Native() const noexcept { return *impl_; }

 protected:
  explicit TControl(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class TForm {
 public:
  explicit TForm(std::string_view name);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  void SetCaption(std::string_view caption);
  // The area below the menu bar.
  void SetClientSize(int width, int height);
  void SetBorderStyle(TBorderStyle style);
  void SetPosition(TPosition position);
  void SetColor(TColor color);
  // The font of every control that is given none of its own.
  void SetFont(const TFont& font);
  void SetTabOrder(std::initializer_list<const TControl*> controls);
  void Show();

  // Runs when a single file is dropped onto the form, with its path; unset, drops are refused.
  std::function<void(const std::string& path)> OnDropFile;

  struct Impl;
  Impl& Native() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};
