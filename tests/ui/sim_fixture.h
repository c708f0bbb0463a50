// The main window against simulated programmer units on pseudo-terminals.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "sim/PtyUnit.h"
#include <algorithm>

#include "window_fixture.h"

struct SimFixture : WindowFixture {
    std::vector<std::unique_ptr<sim::PtyUnit>> units;

    void StartUnits(int n, sim::UnitConfig cfg = {}) {
        std::string ports;
        for (int i = 0; i < n; ++i) {
            units.push_back(std::make_unique<sim::PtyUnit>(cfg));
            if (i) ports += ":";
            ports += units.back()->SlavePath();
        }
        // Channel n takes the n-th port in plain string order ("/dev/pts/10" before
        // "/dev/pts/9"): keep units[n - 1] the unit of channel n.
        std::sort(units.begin(), units.end(),
                  [](const auto& a, const auto& b) { return a->SlavePath() < b->SlavePath(); });
        ::setenv("TORVEK_PORTS", ports.c_str(), 1);
    }
    void TearDown() override {
        WindowFixture::TearDown();
        units.clear();
        ::unsetenv("TORVEK_PORTS");
    }
    // Runs the window's events until pred holds (generous limit for loaded machines).
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        QTimer wake; // the wait below returns at least this often
        wake.start(5);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    bool WaitConnected(int n) {
        return WaitFor([&] {
            for (int ch = 1; ch <= n; ++ch)
                if (!S->Ch(ch).ChanConnected) return false;
            return true;
        });
    }
    bool WaitIdle(int n) {
        return WaitFor([&] {
            for (int ch = 1; ch <= n; ++ch)
                if (S->Ch(ch).ChanBusy) return false;
            return true;
        });
    }
    // Picks a part in the chip-selection dialog: series row, part name.
    void SelectPart(int series, const char* part) {
        hook.dialog = [&, series, part](QDialog* d) {
            d->show();
            d->findChild<QListWidget*>("ListBoxSeries")->setCurrentRow(series);
            auto* chips = d->findChild<QListWidget*>("ListBoxChips");
            for (int i = 0; i < chips->count(); ++i)
                if (chips->item(i)->text() == part) chips->setCurrentRow(i);
            d->findChild<QPushButton*>("BitBtnOK")->click();
            return d->result();
        };
        W->DevButtonClick();
        hook.dialog = nullptr;
    }
    // The requests of a unit, without the identify request.
    std::vector<sim::Request> Requests(int unit) {
        return units[static_cast<size_t>(unit)]->WithUnit([](sim::ProgrammerUnit& u) {
            std::vector<sim::Request> r;
            for (const auto& q : u.Requests())
                if (!q.identify) r.push_back(q);
            return r;
        });
    }
    // Runs the window's events until every frame the console has queued has
    // left its port and the units have gone quiet (no new request for 200 ms).
    bool WaitQuiet() {
        if (!WaitFor([&] {
                for (int ch = 1; ch <= 4; ++ch)
                    if (!W->Comm(ch).SendQueueEmpty()) return false;
                return true;
            }))
            return false;
        auto total = [&] {
            size_t n = 0;
            for (auto& u : units)
                n += u->WithUnit([](sim::ProgrammerUnit& p) { return p.Requests().size(); });
            return n;
        };
        size_t seen = total();
        auto since = std::chrono::steady_clock::now();
        return WaitFor([&] {
            const auto now = std::chrono::steady_clock::now();
            if (const size_t n = total(); n != seen) {
                seen = n;
                since = now;
            }
            return now - since >= std::chrono::milliseconds(200);
        });
    }
    void ClearRequests() {
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) { p.ClearRequests(); });
    }
};
