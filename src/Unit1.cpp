/*
 * Builds the main window and ties its controls to the one firmware holder it owns. The open dialog
 * and a file dropped on the window both end in OpenFirmware, which loads the file; Unpack then
 * writes out whatever the holder reports as loaded. Both calls hand the holder the memo's lines to
 * report into, so this code writes no text there itself. A load has to come before an unpack, and
 * Button3Click checks for that.
 */
#include "Unit1.h"

#include "firmware/layouts.h"
#include "firmware/messages.h"
#include "version.h"

namespace {

constexpr const char* NothingLoadedText = "Не указана прошивка для распаковки";
constexpr const char* ErrorCaption = "Ошибка";

constexpr const char* AboutText =
    "Talvor-KTR\n"
    "\n"
    "Bosch ME17.9.11(13)\n"
    "Siemens Sim2K 24x\n"
    "Siemens Simk41-43\n"
    "Siemens Sim2K 141-341\n"
    "Bosch M(G)7.9.8\n"
    "\n"
    "V " KTR_VERSION;

}  // namespace

TForm1::TForm1() : TForm("Form1") {
  SetCaption("Talvor-KTR" + std::string(26, ' ') + "WWW.TALVOR-KTR.EXAMPLE");
  SetBorderStyle(TBorderStyle::Single);
  SetClientSize(478, 125);
  SetPosition(TPosition::DesktopCenter);
  SetColor(TColor::BtnFace);
  SetFont({"MS Sans Serif", 11});

  Button1.SetBounds(24, 16, 89, 25);
  Button1.SetCaption("Открыть");
  Button1.SetFont({"MS Sans Serif", 13});
  // The handlers capture this, which holds because the controls are members of the form and go
  // when it goes.
  Button1.OnClick = [this] { Button1Click(); };

  OpenDialog1.SetFilter("Файлы прошивок|*.bin|все файлы|*.*");
  OpenDialog1.SetOptions({TDialogOption::HideReadOnly, TDialogOption::EnableSizing});

  memo1.SetBounds(16, 64, 449, 49);
  memo1.SetReadOnly(true);
  memo1.SetWordWrap(true);
  memo1.SetScrollBars(TScrollStyle::None);
  memo1.SetAccessibleName("Открытая прошивка: путь к файлу и тип блока");

  Button3.SetBounds(376, 16, 75, 25);
  Button3.SetCaption("Распаковать");
  Button3.OnClick = [this] { Button3Click(); };

  SaveDialog1.SetFilter("файлы прошивок|*bin");
  SaveDialog1.SetDefaultExt("bin");
  SaveDialog1.SetOptions({TDialogOption::HideReadOnly, TDialogOption::EnableSizing});

  N1.SetCaption("?");
  N1.OnClick = [this] { N1Click(); };

  // The height agrees with the 57 of the logo's 61 rows that scripts/make-resources.cpp counts on
  // being shown, so change the two together.
  Image1.SetBounds(168, 0, 137, 57);
  Image1.LoadJpegResource("LOGO");
  Image1.SetAccessibleName("Логотип Talvor-KTR");

  SetTabOrder({&Button1, &memo1, &Button3});
  OnDropFile = [this](const std::string& path) { FormDropFile(path); };
}

void TForm1::Button1Click() {
  if (!OpenDialog1.Execute()) return;
  OpenFirmware(OpenDialog1.FileName());
}

void TForm1::Button3Click() {
  // Kind 0 stands for nothing loaded; asking before the save dialog spares the user choosing a
  // name for nothing.
  if (Firmware.LoadedKind() == 0) {
    ShowMessageBox(this, NothingLoadedText, ErrorCaption, TMessageBoxIcon::Warning);
    return;
  }
  if (!SaveDialog1.Execute()) return;
  const TFirmwareKind kind = Firmware.UnpackFirmware(SaveDialog1.FileName(), memo1.Lines);
  // The message follows the kind UnpackFirmware returns, since each layout has its own.
  ShowMessageBox(nullptr, LayoutOfKind(kind).DoneMessage, "", TMessageBoxIcon::Information);
}

void TForm1::N1Click() {
  ShowMessageBox(this, AboutText, "Talvor-KTR", TMessageBoxIcon::Information);
}

// A file dropped onto the window is opened as if it had been chosen in the open dialog.
void TForm1::FormDropFile(const std::string& path) { OpenFirmware(path); }

void TForm1::OpenFirmware(const std::string& path) {
  if (Firmware.LoadFirmware(path, memo1.Lines) == 0)
    ShowMessageBox(nullptr, WrongSizeText, ErrorCaption, TMessageBoxIcon::Warning);
}
