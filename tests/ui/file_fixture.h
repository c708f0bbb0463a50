// The main window against simulated units, with its file dialogs answered
// from a queue of file names in the test's start directory.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "objfile/TorvekRHB.h"
#include "sim_fixture.h"
#include "ui/FileDialogHook.h"

// n bytes of a fixed pseudo-random sequence (xorshift from seed).
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        // A 13/17/5 xorshift step on 32 bits; each output byte is bits 8 to 15 of the new state.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x >> 8);
    }
    return v;
}

// Reads a little-endian 16-bit value at offset at, so at + 1 must lie inside p.
inline uint16_t Le16(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

// Answers the file dialogs with the queued names.
struct QueuedFiles : FileDialogHook {
    std::deque<std::string> answers;
    bool Run(QWidget*, FileDialogRequest&, QString& fileName) override {
        // Returns false with fileName untouched once the queue is used up.
        if (answers.empty()) return false;
        fileName = QString::fromStdString(answers.front());
        answers.pop_front();
        return true;
    }
};

struct FileWindow : SimFixture {
    QueuedFiles files;

    void SetUp() override {
        SimFixture::SetUp();
        // The hook is global, so it is installed only after the base fixture is set up.
        FileDialogHook::Install(&files);
    }
    void TearDown() override {
        // Removed before the base tear-down, in reverse of SetUp, so the global hook never
        // outlives this fixture's queue.
        FileDialogHook::Install(nullptr);
        SimFixture::TearDown();
    }
    std::string Path(const std::string& name) { return (dir.path() + "/").toStdString() + name; }
    void OpenHex(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string p = Path(name);
        // The range ends at bytes.size() - 1, the last byte inclusive, so bytes must not be empty.
        ASSERT_TRUE(objfile::SavInOffstBinaryToHexFileRT(p, bytes, 0, 0,
                                                         static_cast<uint32_t>(bytes.size() - 1))
                        .Ok());
        // The name is queued before the click, so the open dialog that the click raises takes it.
        files.answers.push_back(p);
        W->FileOpenBtnClick();
    }
    void LoadBinary(void (TTorvekQDNxFRM::*command)(), const std::string& name,
                    const std::vector<uint8_t>& bytes) {
        const std::string p = Path(name);
        ASSERT_TRUE(
            objfile::DoSaveToBinaryFile(p, bytes, 0, static_cast<uint32_t>(bytes.size() - 1)).Ok());
        files.answers.push_back(p);
        (W.get()->*command)();
    }
    void SaveProject(const std::string& p) {
        // The save dialog raised by the menu command is answered with p.
        files.answers.push_back(p);
        W->SavetoProjectFile1Click();
    }
    void LoadProject(const std::string& p) {
        files.answers.push_back(p);
        W->SpdBtnLdPrjClick();
    }
};
