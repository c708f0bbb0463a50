// UpgradeMain with a recording view, over simulated units in a private folder.
#pragma once

#include "MainFwUpX.h"
#include "sim_fixture.h"
#include "upgrade/UpgradeUnit.h"

#include <memory>
#include <string>
#include <vector>

struct RecordingView : UpgradeView {
    std::vector<std::string> events; // "log:..", "info:..", "error:..", "label:.."
    std::vector<std::string> log;
    void LogAppend(const std::string& line) override {
        events.push_back("log:" + line);
        log.push_back(line);
    }
    void LogClear() override { log.clear(); }
    void DevLabelText(const std::string& t) override { events.push_back("label:" + t); }
    void GaugeChanged(const GaugeModel&) override {}
    void ControlsChanged() override {}
    void InfoBox(const std::string& t) override { events.push_back("info:" + t); }
    void ErrorBox(const std::string& t) override { events.push_back("error:" + t); }
    void ShowAbout() override { events.push_back("about"); }
    void CloseWindow() override { events.push_back("close"); }
    // The events from index `from` on that are log lines, boxes or labels.
    std::vector<std::string> Since(size_t from) const {
        return {events.begin() + static_cast<long>(std::min(from, events.size())), events.end()};
    }
};

struct Batch {
    SimFolder folder;
    std::vector<std::unique_ptr<sim::UpgradeUnit>> units;
    DeviceListModel list;
    RecordingView view;
    UpgradeMain main{list, view};

    explicit Batch(int n) {
        for (int i = 1; i <= n; ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "TVK%04d", i);
            units.push_back(std::make_unique<sim::UpgradeUnit>(folder.dir, serial));
        }
        main.IdentifyWaitMs = 0;
    }
    ~Batch() { main.FormClose(); }
    sim::UpgradeUnit& Unit(int i) { return *units[i]; }

    void Pump() {
        for (auto& u : units)
            for (int k = 0; k < 3; ++k)
                u->Pump();
    }
    void Tick() {
        if (main.TimerTxRxRunning())
            main.TimerTxRxTimer();
        else if (main.Timer1Running())
            main.Timer1Timer();
        Pump();
    }
    // Ticks the running timer, letting the units answer after every tick,
    // until both timers are off.
    int Run(int limit = 5000) {
        int ticks = 0;
        Pump();
        while (main.Busy() && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
};

inline std::vector<uint16_t> SixBlocks() {
    return {0x2000, 0x2400, 0x2800, 0x2C00, 0x3000, 0x3400};
}
