// The upgrade batch against upgrade units served by the unit-sim program.
#include "MainFwUpX.h"
#include "batch_fixture.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// Runs unit-sim with upgrade units in a folder until destroyed.
struct UnitSimProcess {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string simLine;
    std::vector<std::string> lines; // printed up to simLine
    UnitSimProcess(const std::string& dir, int n, const char* consoleUnits = "1") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::string units = std::to_string(n);
            execl(UNIT_SIM, UNIT_SIM, "--units", consoleUnits, "--upgrade-dir", dir.c_str(),
                  "--upgrade-units", units.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char line[512];
        while (out && std::fgets(line, sizeof line, out)) {
            std::string l = line;
            lines.push_back(l);
            if (l.rfind("TORVEK_D2XX_SIM=", 0) == 0) {
                simLine = l.substr(0, l.find('\n'));
                break;
            }
        }
    }
    ~UnitSimProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

uint32_t Waiting(UpgradeState& U) {
    FTCOMSTAT s{};
    uint32_t e = 0;
    FT_W32_ClearCommError(U.UsbHandle, &e, &s);
    return s.cbInQue;
}

// With console units beside them and alone (--units 0).
TEST(UpgradeUnitSim, TwoUnitsUpgradedAndVerified) {
    for (const char* consoleUnits : {"1", "0"}) {
        SCOPED_TRACE(std::string("--units ") + consoleUnits);
        SimFolder folder;
        UnitSimProcess process(folder.dir, 2, consoleUnits);
        ASSERT_EQ(process.simLine, "TORVEK_D2XX_SIM=" + folder.dir);
        const bool consoleLine =
            std::any_of(process.lines.begin(), process.lines.end(),
                        [](const std::string& l) { return l.rfind("TORVEK_PORTS=", 0) == 0; });
        EXPECT_EQ(consoleLine, std::string(consoleUnits) != "0");
        DeviceListModel list;
        RecordingView view;
        UpgradeMain main(list, view);
        // Ticks the running timer; before a read, gives the unit (another
        // process) time to answer.
        auto run = [&] {
            for (int ticks = 0; main.Busy() && ticks < 5000; ++ticks) {
                bool read =
                    main.TimerTxRxRunning() ? !main.SendPending : main.IdentifyStep % 2 == 1;
                uint32_t need = main.TimerTxRxRunning() ? (main.U.OpMode == 0 ? 12 : 28) : 30;
                if (read)
                    PollUntil([&] { return Waiting(main.U) >= need; },
                              std::chrono::milliseconds(5000));
                if (main.TimerTxRxRunning())
                    main.TimerTxRxTimer();
                else
                    main.Timer1Timer();
            }
        };
        main.FormShow();
        run();
        ASSERT_TRUE(main.DownLoadEnabled());
        EXPECT_EQ(list.Count(), 2);
        main.SpdBtnDownLoadClick();
        run();
        EXPECT_EQ(view.log.back(), "> 所有设备固件更新完成！");
        main.SpdBtnVerifyClick();
        run();
        EXPECT_EQ(view.log.back(), "> 所有设备固件 数据校验完成！");
        EXPECT_NE(std::find(view.log.begin(), view.log.end(), "> Device 2 : 数据校验成功！"),
                  view.log.end());
        main.FormClose();
    }
}

} // namespace
