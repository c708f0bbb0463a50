// What the console benchmarks share: unit-sim in its own process, a main
// window connected to its units with a part chosen and an image loaded, and a
// four-channel automatic chain run to its end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "target/ConsoleState.h"
#include "ui/ConsoleHeap.h"
#include "ui/MessageHook.h"
#include "ui/TK3xQDNxMain.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// unit-sim with four units and the given extra arguments. Sets TORVEK_PORTS;
// Path(n) is the pseudo-terminal of unit n (1 to 4).
class UnitSim {
  public:
    explicit UnitSim(std::vector<std::string> extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args = {UNIT_SIM_PATH, "--units", "4"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(UNIT_SIM_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = fdopen(out[0], "r");
        std::string l;
        while (ReadLine(l)) {
            unsigned n = 0;
            char path[512];
            if (std::sscanf(l.c_str(), "unit %u: %511s", &n, path) == 2 && n >= 1 && n <= 4)
                paths_[n - 1] = path;
            if (l.rfind("TORVEK_PORTS=", 0) == 0) {
                setenv("TORVEK_PORTS", l.substr(13).c_str(), 1);
                break;
            }
        }
    }
    ~UnitSim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
        unsetenv("TORVEK_PORTS");
    }
    UnitSim(const UnitSim&) = delete;
    UnitSim& operator=(const UnitSim&) = delete;

    bool Running() const { return pid_ > 0 && out_; }
    const std::string& Path(int n) const { return paths_[static_cast<size_t>(n - 1)]; }

    // One line of its output, without the line end; false at its end.
    bool ReadLine(std::string& l) {
        char line[4096];
        if (!out_ || !std::fgets(line, sizeof line, out_)) return false;
        l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        return true;
    }
    // Paced units: the line statistics since the last call, one line a unit.
    std::vector<std::string> LineStats() {
        std::vector<std::string> lines;
        if (pid_ <= 0) return lines;
        kill(pid_, SIGUSR1);
        std::string l;
        while (ReadLine(l) && l != "line statistics end")
            if (l.rfind("unit ", 0) == 0) lines.push_back(l);
        return lines;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::array<std::string, 4> paths_;
};

struct QuietHook : MessageHook {
    std::function<int(QDialog*)> dialog;
    void Information(QWidget*, const QString& t) override {
        std::fprintf(stderr, "message: %s\n", t.toUtf8().constData());
    }
    void Error(QWidget*, const QString& t) override { Information(nullptr, t); }
    void Plain(QWidget*, const QString&) override {}
    bool AskYesAbort(QWidget*, const QString& t) override {
        Information(nullptr, t);
        return false;
    }
    int RunDialog(QDialog* d) override { return dialog ? dialog(d) : 0; }
};

inline bool RunEventsUntil(const std::function<bool()>& pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    QTimer wake; // the wait below returns at least this often
    wake.start(5);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A main window in a temporary start directory, connected to four units, with
// the part of the chip-selection lists (series row, part row) chosen and an
// image of its flash size loaded.
class ConsoleWindow {
  public:
    ConsoleWindow() {
        QDir::setCurrent(dir_.path());
        MessageHook::Install(&hook_);
        W = std::make_unique<TTorvekQDNxFRM>(*S);
        W->show();
    }
    ~ConsoleWindow() {
        W->close();
        W.reset();
        MessageHook::Install(nullptr);
    }
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    bool Connect() {
        return RunEventsUntil(
            [&] {
                for (int ch = 1; ch <= 4; ++ch)
                    if (!S->Ch(ch).ChanConnected) return false;
                return true;
            },
            30000);
    }
    void ChoosePart(int seriesRow, int partRow) {
        hook_.dialog = [=](QDialog* d) {
            d->show();
            d->findChild<QListWidget*>("ListBoxSeries")->setCurrentRow(seriesRow);
            d->findChild<QListWidget*>("ListBoxChips")->setCurrentRow(partRow);
            d->findChild<QPushButton*>("BitBtnOK")->click();
            return d->result();
        };
        W->DevButtonClick();
        hook_.dialog = nullptr;
        {
            const auto image = S->FlashImage.Edit();
            for (size_t i = 0; i < size_t(S->FlashKb) * 1024; ++i)
                image[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        S->ImageLoaded = 1;
    }
    // Runs the automatic chain on all four channels to its end; false when it
    // did not end in time or a channel failed. seconds[n] is when channel n + 1 ended.
    bool Chain(std::array<double, 4>& seconds, int timeoutMs = 120000) {
        const auto t0 = Clock::now();
        W->AutoSpdBtnClick();
        std::array<bool, 4> done{};
        const bool finished = RunEventsUntil(
            [&] {
                bool all = true;
                for (int ch = 1; ch <= 4; ++ch) {
                    auto n = static_cast<size_t>(ch - 1);
                    if (!done[n] && !S->Ch(ch).ChanBusy) {
                        done[n] = true;
                        seconds[n] = std::chrono::duration<double>(Clock::now() - t0).count();
                    }
                    all = all && done[n];
                }
                return all;
            },
            timeoutMs);
        if (!finished) return false;
        for (int ch = 1; ch <= 4; ++ch)
            if (S->Ch(ch).ChanGauge.Colour() == GaugeRed) return false;
        return true;
    }

    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    std::unique_ptr<TTorvekQDNxFRM> W;

  private:
    QTemporaryDir dir_;
    QuietHook hook_;
};

// Takes an option "--name=N" of the program's own out of the arguments, so
// that the benchmark library sees the rest: N, at least lo; def when absent.
inline int TakeIntOption(int& argc, char** argv, const char* prefix, int def, int lo) {
    const size_t n = std::strlen(prefix);
    int value = def, kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, n) == 0)
            value = std::max(lo, std::atoi(argv[i] + n));
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return value;
}

// The main of every console benchmark program: offscreen unless told
// otherwise, with the console program's heap settings.
inline int RunBenchmarks(int argc, char** argv) {
    SetUpConsoleHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvek310RVT");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
