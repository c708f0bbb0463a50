// A main window on a fresh console state, in a temporary start directory,
// with every message box and dialog answered by a recording hook.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "target/ConsoleState.h"
#include "ui/MessageHook.h"
#include "ui/TK3xQDNxMain.h"

// Stands in for the message boxes: each call appends its text with a kind prefix instead of
// showing anything, and AskYesAbort returns answerYes, so questions are answered Yes unless a test
// sets it false.
struct RecordingHook : MessageHook {
    std::vector<std::string> boxes; // "info: ...", "error: ...", "plain: ...", "ask: ..."
    bool answerYes = true;
    std::function<int(QDialog*)> dialog; // answers a modal dialog
    void Information(QWidget*, const QString& t) override {
        boxes.push_back("info: " + t.toStdString());
    }
    void Error(QWidget*, const QString& t) override {
        boxes.push_back("error: " + t.toStdString());
    }
    void Plain(QWidget*, const QString& t) override {
        boxes.push_back("plain: " + t.toStdString());
    }
    bool AskYesAbort(QWidget*, const QString& t) override {
        boxes.push_back("ask: " + t.toStdString());
        return answerYes;
    }
    // With no dialog function set, no dialog runs and 0 comes back, the value QDialog uses for
    // Rejected.
    int RunDialog(QDialog* d) override { return dialog ? dialog(d) : 0; }
};

struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    QString oldDir;
    RecordingHook hook;
    // S exists before the window, so a test can change the console state and then call Open; the
    // window is built only there.
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    std::unique_ptr<TTorvekQDNxFRM> W;

    void SetUp() override {
        oldDir = QDir::currentPath();
        // A failed ASSERT returns from SetUp before the directory changes or the hook is
        // installed; TearDown still restores oldDir.
        ASSERT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
        MessageHook::Install(&hook);
    }
    void TearDown() override {
        // The window closes while the hook is still installed, so boxes raised during close are
        // recorded rather than shown.
        if (W) {
            W->close();
            W.reset();
        }
        MessageHook::Install(nullptr);
        QDir::setCurrent(oldDir);
    }
    void Open() {
        W = std::make_unique<TTorvekQDNxFRM>(*S);
        W->show();
    }
    template <class T> T* Find(const char* name) {
        T* w = W->findChild<T*>(name);
        // A miss is recorded with the child's name, but null is still returned, so the caller must
        // check before use.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    int CountLines(const std::string& t) const {
        int n = 0;
        for (auto& l : S->InfoLog)
            n += l.find(t) != std::string::npos;
        return n;
    }
};
