// The console's own cost of a four-channel automatic chain of a 512 KB part
// (HC32F460PETB) against the unit-sim program: the units run in their own
// process, so the CPU time measured here is the console's (window thread and
// port threads). Reports the CPU time and each channel's wall time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/HdlZAxComRT.h"
#include "target/ConsoleState.h"
#include "ui/MessageHook.h"
#include "ui/TK3xQDNxMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// unit-sim with four units; returns its pid and sets TORVEK_PORTS.
pid_t StartUnitSim() {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(UNIT_SIM_PATH, UNIT_SIM_PATH, "--units", "4", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[4096];
    while (f && std::fgets(line, sizeof line, f)) {
        std::string l(line);
        if (l.rfind("TORVEK_PORTS=", 0) == 0) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            setenv("TORVEK_PORTS", l.substr(13).c_str(), 1);
            break;
        }
    }
    return pid;
}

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

bool RunEventsUntil(const std::function<bool()>& pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    QTimer wake; // the wait below returns at least this often
    wake.start(5);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_FourChannelAutoChain512K(benchmark::State& state) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const pid_t sim = StartUnitSim();
    QuietHook hook;
    MessageHook::Install(&hook);
    auto S = std::make_unique<ConsoleState>();
    auto W = std::make_unique<TTorvekQDNxFRM>(*S);
    W->show();
    bool ok = RunEventsUntil(
        [&] {
            for (int ch = 1; ch <= 4; ++ch)
                if (!S->Ch(ch).ChanConnected) return false;
            return true;
        },
        30000);
    if (!ok) {
        state.SkipWithError("units not connected");
    } else {
        hook.dialog = [](QDialog* d) {
            d->show();
            d->findChild<QListWidget*>("ListBoxSeries")->setCurrentRow(4);
            d->findChild<QListWidget*>("ListBoxChips")->setCurrentRow(0); // HC32F460PETB
            d->findChild<QPushButton*>("BitBtnOK")->click();
            return d->result();
        };
        W->DevButtonClick();
        hook.dialog = nullptr;
        for (size_t i = 0; i < 512 * 1024; ++i)
            S->FlashImage[i] = static_cast<uint8_t>(i * 13 + 1);
        S->ImageLoaded = 1;
    }
    double wall[4] = {0, 0, 0, 0}, cpu = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        if (!ok) break;
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        W->AutoSpdBtnClick();
        bool done[4] = {false, false, false, false};
        const bool finished = RunEventsUntil(
            [&] {
                bool all = true;
                for (int ch = 1; ch <= 4; ++ch) {
                    if (!done[ch - 1] && !S->Ch(ch).ChanBusy) {
                        done[ch - 1] = true;
                        wall[ch - 1] += std::chrono::duration<double>(Clock::now() - t0).count();
                    }
                    all = all && done[ch - 1];
                }
                return all;
            },
            120000);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += CpuSeconds() - c0;
        total += secs;
        ++runs;
        state.SetIterationTime(secs);
        if (!finished || S->Ch(1).ChanGauge.Colour() == GaugeRed) {
            state.SkipWithError("chain did not finish well");
            break;
        }
    }
    if (runs) {
        state.counters["console_cpu_ms"] = 1000 * cpu / runs;
        state.counters["cpu_share"] = cpu / total;
        for (int ch = 0; ch < 4; ++ch)
            state.counters["ch" + std::to_string(ch + 1) + "_wall_ms"] = 1000 * wall[ch] / runs;
        state.counters["parts_done"] = static_cast<double>(S->OnlineCounter);
    }
    W->close();
    W.reset();
    MessageHook::Install(nullptr);
    if (sim > 0) {
        kill(sim, SIGTERM);
        waitpid(sim, nullptr, 0);
    }
    unsetenv("TORVEK_PORTS");
}
BENCHMARK(BM_FourChannelAutoChain512K)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvek310RVT");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
