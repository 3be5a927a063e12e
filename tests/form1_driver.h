#pragma once

// Drives the running main window by the object names of its widgets, as a user does: a click on
// the real button, so that a failure leaving a handler reaches the application's error box.

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "toolkit/modal_script.h"

inline QMainWindow* Form1Window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "Form1") return qobject_cast<QMainWindow*>(widget);
  return nullptr;
}

template <class TWidget>
TWidget* Form1Child(const char* name) {
  return Form1Window()->findChild<TWidget*>(name);
}

inline QString Form1Report() { return Form1Child<QPlainTextEdit>("memo1")->toPlainText(); }

inline void ClickForm1(const char* button) {
  QTest::mouseClick(Form1Child<QPushButton>(button), Qt::LeftButton);
}

// Opens path through Button1 and the open dialog.
inline void OpenInForm1(const QString& path, DialogSeen* dialog = nullptr) {
  ModalScript script({FileDialog(path, dialog)});
  script.Run([&] { ClickForm1("Button1"); });
  QVERIFY2(script.Finished(), qPrintable(script.Report()));
}
