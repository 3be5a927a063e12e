#pragma once

#include <functional>
#include <string_view>

#include "firmware/report_lines.h"
#include "toolkit/form.h"

class TButton : public TControl {
 public:
  TButton(TForm& owner, std::string_view name);
  void SetCaption(std::string_view caption);

  std::function<void()> OnClick;
};

class TMemo;

// A memo's line list; the conversion core writes its report into it.
class TMemoLines final : public TReportLines {
 public:
  explicit TMemoLines(TMemo& memo) : memo_(memo) {}
  void Clear() override;
  void Add(std::string_view line) override;

 private:
  TMemo& memo_;
};

enum class TScrollStyle { None, Vertical, Horizontal, Both };

// A multi-line text box.
class TMemo : public TControl {
 public:
  TMemo(TForm& owner, std::string_view name);
  void SetReadOnly(bool readOnly);
  void SetWordWrap(bool wordWrap);
  void SetScrollBars(TScrollStyle scrollBars);

  TMemoLines Lines{*this};
};

// A picture box; the picture is drawn unscaled from its top-left corner and cut at its edges.
class TImage : public TControl {
 public:
  TImage(TForm& owner, std::string_view name);
  // Shows the JPEG picture stored among the program's resources under resourceName.
  void LoadJpegResource(std::string_view resourceName);
};
