// The console engine against simulated units, in process and without threads:
// each channel's port feeds its unit and queues the unit's answers; Pump hands
// the queued answers to the receive path, one write at a time, round robin.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixed_clock.h"
#include "link/ChannelOps.h"
#include "link/Comm2GDx.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekCmdChkZA.h"
#include "sim/ProgrammerUnit.h"
#include "target/ConsoleState.h"

struct SimPort : FramePort {
    sim::ProgrammerUnit unit;
    std::deque<std::vector<uint8_t>> answers;
    std::vector<std::vector<uint8_t>> sent;
    // Called before each write reaches the unit, with the number of writes before it.
    std::function<void(size_t)> beforeWrite;
    // From this write on the port refuses every write (as a port closed under it does).
    size_t refuseFrom = SIZE_MAX;
    bool WriteBytes(const uint8_t* data, uint32_t len) override {
        if (sent.size() >= refuseFrom) return false;
        if (beforeWrite) beforeWrite(sent.size());
        sent.emplace_back(data, data + len);
        for (auto& w : unit.Feed(data, len))
            answers.push_back(std::move(w.bytes));
        return true;
    }
};

struct RecordingView : ConsoleView {
    std::vector<std::string> prompts;
    std::deque<bool> answers; // answers to the mismatch prompts (Yes when none left)
    std::function<void()> duringPrompt;
    std::vector<std::pair<int, std::string>> panels;
    std::vector<std::string> captions;
    std::vector<int> advanced, enabled;
    std::vector<std::string> fileErrors;
    std::vector<std::string> gauges; // "channel:progress/maximum" at every change
    const ConsoleState* state = nullptr;
    int beeps = 0, refreshed = 0, sums = 0;
    bool AskMismatch(const std::string& text) override {
        prompts.push_back(text);
        if (duringPrompt) duringPrompt();
        if (answers.empty()) return true;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void StatusPanelText(int panel, const std::string& text) override {
        panels.emplace_back(panel, text);
    }
    void InfoPanelCaption(const std::string& text) override { captions.push_back(text); }
    void AdvanceSerialNumbers(int channel) override { advanced.push_back(channel); }
    void DeviceEnabled(int channel, bool on) override {
        if (on) enabled.push_back(channel);
    }
    void Beep() override { ++beeps; }
    void GaugeChanged(int channel) override {
        const auto& g = state->Ch(channel).ChanGauge;
        gauges.push_back(text::Format("%d:%d/%d", channel, g.Progress(), g.MaxValue()));
    }
    void FillFlashView(uint32_t, uint32_t) override { ++refreshed; }
    void ReportImageSums(uint32_t, uint32_t) override { ++sums; }
    void ShowFileError(const std::string& text) override { fileErrors.push_back(text); }
};

struct SimRig {
    testsupport::FixedClock clock{testsupport::ClockAt(2026, 12, 14, 9, 5, 7)};
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    std::unique_ptr<SimPort> port[4];
    RecordingView view;

    SimRig() {
        S->SetStartDefaults();
        S->View = &view;
        view.state = S.get();
        S->McuName = "HC32F460KETA";
        S->FlashKb = 64;
        S->FlashStart = 0;
        for (int i = 0; i < 4; ++i)
            port[i] = std::make_unique<SimPort>();
    }
    SimPort& Port(int ch) { return *port[ch - 1]; }
    sim::ProgrammerUnit& Unit(int ch) { return Port(ch).unit; }

    // Identify the units on the given channels.
    void Connect(std::initializer_list<int> channels) {
        for (int ch : channels) {
            S->Ch(ch).ChanComm = &Port(ch);
            static_cast<void>(SendIdentify(*S, ch)); // a unit that is not reached stays unconnected
        }
        Pump();
        for (int ch : channels) {
            Unit(ch).ClearRequests();
            Port(ch).sent.clear();
        }
        S->InfoLog.clear();
        view.gauges.clear();
    }
    // Hands every queued answer to the receive path until all ports are quiet.
    void Pump(size_t limit = 1000000) {
        for (size_t n = 0; n < limit;) {
            bool any = false;
            for (int ch = 1; ch <= 4; ++ch) {
                auto& q = port[ch - 1]->answers;
                if (q.empty()) continue;
                auto bytes = std::move(q.front());
                q.pop_front();
                OnChannelReceive(*S, ch, bytes.data(), bytes.size());
                any = true;
                ++n;
            }
            if (!any) return;
        }
    }
    // The log lines without their "> 09:05:07 " stamp (bare lines as they are).
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const std::string stamp = "> 09:05:07 ";
        for (const auto& l : S->InfoLog)
            out.push_back(l.rfind(stamp, 0) == 0 ? std::string(l.substr(stamp.size()))
                                                 : "[bare] " + std::string(l));
        return out;
    }
};
