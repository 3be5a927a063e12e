#pragma once

#include <string>

#include "firmware/holder.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/menus.h"

// The main window: Open, Unpack and the about box, around the one firmware holder of the run.
class TForm1 : public TForm {
 public:
  TForm1();

  TButton Button1{*this, "Button1"};
  TOpenDialog OpenDialog1{*this, "OpenDialog1"};
  TMemo memo1{*this, "memo1"};
  TButton Button3{*this, "Button3"};
  TSaveDialog SaveDialog1{*this, "SaveDialog1"};
  TMainMenu MainMenu1{*this, "MainMenu1"};
  TMenuItem N1{MainMenu1, "N1"};
  TImage Image1{*this, "Image1"};

  void Button1Click();
  void Button3Click();
  void N1Click();
  void FormDropFile(const std::string& path);

 private:
  void OpenFirmware(const std::string& path);

  TFirmwareHolder Firmware;
};
