/*
 * The default behavior behind the message hook. Each box is titled with the application name and
 * given the window font before it runs modally. Install swaps the current hook; passing nullptr
 * restores this default.
 */
#include "MessageHook.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ConsoleLook.h"

namespace {
MessageHook defaultHook;
MessageHook* current = &defaultHook;

QString Title() {
    return QCoreApplication::applicationName();
}

// A box of the console's look: the window font.
int Show(QMessageBox& box) {
    UseWindowFont(&box);
    return box.exec();
}
} // namespace

void MessageHook::Information(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, Title(), text, QMessageBox::Ok, parent);
    Show(box);
}

void MessageHook::Error(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, Title(), text, QMessageBox::Ok, parent);
    Show(box);
}

void MessageHook::Plain(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, Title(), text, QMessageBox::Ok, parent);
    Show(box);
}

bool MessageHook::AskYesAbort(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, Title(), text, QMessageBox::Yes | QMessageBox::Abort,
                    parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape, and closing the box, count as Yes, so only the Abort button gives false.
    box.setEscapeButton(box.button(QMessageBox::Yes));
    return Show(box) != QMessageBox::Abort;
}

// Unlike the boxes, the dialog keeps its own font and title.
int MessageHook::RunDialog(QDialog* dialog) {
    return dialog->exec();
}

MessageHook& MessageHook::Current() {
    return *current;
}

void MessageHook::Install(MessageHook* hook) {
    current = hook ? hook : &defaultHook;
}
