// Every message box and modal dialog of the console goes through one hook, so
// that tests can answer them without a blocking loop.
#pragma once

#include <QString>

class QWidget;
class QDialog;

class MessageHook {
  public:
    virtual ~MessageHook() = default;
    // Information icon, one OK button.
    virtual void Information(QWidget* parent, const QString& text);
    // The error box of a conversion error (and of other errors shown by the default handling).
    virtual void Error(QWidget* parent, const QString& text);
    // A plain message box with an OK button.
    virtual void Plain(QWidget* parent, const QString& text);
    // An error box with Yes (the default) and Abort; closing the box counts as Yes.
    virtual bool AskYesAbort(QWidget* parent, const QString& text);
    // Shows a dialog modally (nested loop); returns its result.
    virtual int RunDialog(QDialog* dialog);

    // The hook in force; Install(nullptr) brings back the real message boxes.
    static MessageHook& Current();
    static void Install(MessageHook* hook);
};
