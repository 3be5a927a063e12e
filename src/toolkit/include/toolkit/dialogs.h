#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class TForm;

enum class TDialogOption { HideReadOnly, EnableSizing };

// The common part of the file-open and file-save dialogs. A typed name need not exist, and an
// existing file is chosen without a question.
class TFileDialog {
 public:
  virtual ~TFileDialog() = default;
  TFileDialog(const TFileDialog&) = delete;
  TFileDialog& operator=(const TFileDialog&) = delete;

  // "Name|pattern|Name|pattern"; several patterns of one entry are separated by ';'.
  void SetFilter(std::string_view filter) { filter_ = filter; }
  // Added to a typed name that has no extension.
  void SetDefaultExt(std::string_view extension) { defaultExt_ = extension; }
  void SetOptions(std::initializer_list<TDialogOption> options);

  // The full name last chosen; the dialog starts from it.
  const std::string& FileName() const noexcept { return fileName_; }
  void SetFileName(std::string_view fileName) { fileName_ = fileName; }

  // Shows the dialog; false when the user cancels, and then FileName is unchanged.
  bool Execute();

 protected:
  enum class TKind { Open, Save };
  TFileDialog(TForm& owner, std::string_view name, TKind kind)
      : owner_(owner), name_(name), kind_(kind) {}

 private:
  TForm& owner_;
  std::string name_;
  TKind kind_;
  std::string filter_;
  std::string defaultExt_;
  std::string fileName_;
  bool hideReadOnly_ = false;
  bool enableSizing_ = false;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog(TForm& owner, std::string_view name) : TFileDialog(owner, name, TKind::Open) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog(TForm& owner, std::string_view name) : TFileDialog(owner, name, TKind::Save) {}
};

enum class TMessageBoxIcon { Warning, Information, Error };

// A message box with a single OK button, owned by owner or, when it is null, by no window.
void ShowMessageBox(const TForm* owner, std::string_view text, std::string_view caption,
                    TMessageBoxIcon icon);
