// The upgrade batch against upgrade units served by the unit-sim program.
#include "MainFwUpX.h"
#include "batch_fixture.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Runs unit-sim with upgrade units in a folder (empty: the private folder it
// makes) until destroyed.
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
            if (dir.empty())
                execl(UNIT_SIM, UNIT_SIM, "--units", consoleUnits, "--upgrade-units", units.c_str(),
                      static_cast<char*>(nullptr));
            else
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
    ~UnitSimProcess() { Stop(); }
    void Stop(int signo = SIGTERM) {
        if (pid > 0) {
            kill(pid, signo);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out) fclose(out);
        out = nullptr;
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

// Without a folder named, unit-sim serves its upgrade units in a folder of its
// own that no other user may enter, under a name no one could take first, and
// removes it when it stops (Ctrl+C, SIGTERM, its terminal closed).
TEST(UpgradeUnitSim, UnitsServedInAPrivateFolderOfTheirOwn) {
    std::string first;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "stopped by signal " << signo);
        UnitSimProcess process("", 2, "0");
        ASSERT_EQ(process.simLine.rfind("TORVEK_D2XX_SIM=", 0), 0u);
        const std::string dir = process.simLine.substr(16);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(dir.rfind(std::string(runtime && *runtime ? runtime : "/tmp") + "/unit-sim-", 0),
                  0u)
            << dir;
        EXPECT_NE(dir, first); // a new name each time
        first = dir;
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The tool finds both units there.
        setenv("TORVEK_D2XX_SIM", dir.c_str(), 1);
        UpgradeState U;
        DeviceListModel list;
        EnumUsbDevices(U, list);
        unsetenv("TORVEK_D2XX_SIM");
        EXPECT_EQ(list.Count(), 2);
        process.Stop(signo);
        EXPECT_NE(stat(dir.c_str(), &st), 0) << dir << " is left behind";
    }
}

} // namespace
