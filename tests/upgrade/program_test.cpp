// The built program Torvek310X_FwUpX as a user starts it: ended by SIGINT,
// SIGTERM or SIGHUP it dies by that signal (as a shell and a service manager
// expect), and without a desktop session it says so in one line and ends
// with status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "scratch_dir.h"
#include "test_files.h"

namespace {

// Starts the tool with a D2XX folder that holds no device, stdout and stderr
// into a file; the environment as given (nullptr: the variable unset).
pid_t StartTool(const std::string& devices, const std::string& output,
                const std::vector<std::pair<const char*, const char*>>& env) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("TORVEK_D2XX_SIM", devices.c_str(), 1);
    for (auto& [name, value] : env)
        value ? setenv(name, value, 1) : unsetenv(name);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(UPGRADE_TOOL, UPGRADE_TOOL, static_cast<char*>(nullptr));
    _exit(127);
}

// The signals the process catches, from /proc (bit n - 1 for signal n).
unsigned long long CaughtSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Waits for the process to end, at most ten seconds; its wait status, or -1.
int WaitEnd(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(UpgradeProgram, EndSignalEndsTheToolByThatSignal) {
    const unsigned long long handled =
        (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1));
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signo);
        testsupport::ScratchDir dir("tvkprog", "/tmp");
        const std::string out = dir.str() + "/out";
        pid_t pid = StartTool(dir.str(), out, {{"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_GT(pid, 0);
        // Sent before the tool catches it, the signal would end the program
        // by itself; so wait until the tool's handlers are in place.
        bool ready = false;
        for (int i = 0; i < 1000 && !ready; ++i) {
            ready = (CaughtSignals(pid) & handled) == handled;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ready) << testsupport::ReadFileText(out);
        kill(pid, signo);
        const int status = WaitEnd(pid);
        ASSERT_NE(status, -1) << "the tool did not end";
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signo);
        }
    }
}

TEST(UpgradeProgram, WithoutADesktopSessionSaysSoInOneLineAndEndsWithOne) {
    testsupport::ScratchDir dir("tvkprog", "/tmp");
    const std::string out = dir.str() + "/out";
    pid_t pid = StartTool(
        dir.str(), out,
        {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
    ASSERT_GT(pid, 0);
    const int status = WaitEnd(pid);
    ASSERT_NE(status, -1) << "the tool did not end";
    const std::string text = testsupport::ReadFileText(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_EQ(text, "Torvek310X_FwUpX: no graphical desktop session to show its window in (DISPLAY "
                    "and WAYLAND_DISPLAY are unset); start it from a terminal of the desktop\n");
}

} // namespace
