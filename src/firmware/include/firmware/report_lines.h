#pragma once

#include <string_view>

// What the conversion needs of the report area: the window's read-only text box, or anything
// else that keeps lines.
class TReportLines {
 public:
  virtual ~TReportLines() = default;
  virtual void Clear() = 0;
  virtual void Add(std::string_view line) = 0;
};
