// unit-sim: serves simulated programmer units until SIGINT, SIGTERM or SIGHUP.
//
// Console units are served on pseudo-terminals; their slave paths are printed,
// and the line TORVEK_PORTS=<path1>:<path2>... tells the console where they are.
// Upgrade units are served on Unix-domain sockets in one folder, a private
// one of its own unless one is named; the line TORVEK_D2XX_SIM=<folder> tells
// the upgrade tool where they are.
// The console units take the line time of every byte, as units on a real
// line do; SIGUSR1 prints each unit's line statistics and starts them afresh.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/PtyUnit.h"
#include "sim/upgrade/UpgradeUnit.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fault given on the command line: command byte (or the identify request),
// optionally narrowed to one chip operation.
struct CommandFault {
    int command = 0;
    int chipOp = sim::FaultAnyOp;
    sim::Fault fault;
};

struct Options {
    int units = 4;
    sim::UnitConfig unit;
    std::vector<CommandFault> faults;
    std::string upgradeDir;
    int upgradeUnits = 0;
    long bridgeLatencyUs = 0;
};

const char Usage[] =
    "usage: unit-sim [options]\n"
    "  --units N                 console units on pseudo-terminals, 0 to 4 (default 4;\n"
    "                            0 serves upgrade units alone)\n"
    "  --model TEXT              model text of the identify reply (default Torvek310QDN)\n"
    "  --parts N                 parts each unit programs standalone after a download (default 2)\n"
    "  --results R1,R2,...       result byte of each standalone part (6 = pass; default all 6)\n"
    "  --fail-command CMD=STATUS answer every CMD with STATUS\n"
    "  --silent CMD              never answer CMD\n"
    "  --delay CMD=MS            answer CMD after MS milliseconds\n"
    "  --bridge-latency-us US    hand the answers over as a USB bridge whose latency\n"
    "                            timer is US microseconds (default 0: as they cross)\n"
    "  --upgrade-units N         also serve N upgrade units, 1 to 999, on sockets in a\n"
    "                            private folder made for them (under $XDG_RUNTIME_DIR,\n"
    "                            else /tmp) and removed when unit-sim stops\n"
    "  --upgrade-dir DIR         serve the upgrade units in DIR instead (made when\n"
    "                            missing, kept); alone, one unit\n"
    "CMD is a command byte (0x93, 0x9B, ...), optionally with a chip operation\n"
    "(0x93:0x05 for the blank check), or 'identify'. Numbers may be decimal or 0x-hex.\n"
    "Console units take the line time of the port's rate for every byte received and\n"
    "sent; SIGUSR1 prints each unit's line statistics since the last SIGUSR1.\n";

bool ParseNumber(const std::string& text, long min, long max, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseCommand(const std::string& text, CommandFault& f) {
    if (text == "identify") {
        f.command = sim::FaultIdentify;
        return true;
    }
    long v = 0;
    size_t colon = text.find(':');
    if (!ParseNumber(text.substr(0, colon), 0, 255, v)) return false;
    f.command = static_cast<int>(v);
    if (colon != std::string::npos) {
        if (!ParseNumber(text.substr(colon + 1), 0, 0xFFFF, v)) return false;
        f.chipOp = static_cast<int>(v);
    }
    return true;
}

// "CMD=VALUE" with VALUE in [min, max].
bool ParseCommandValue(const std::string& text, long min, long max, CommandFault& f, long& value) {
    size_t eq = text.find('=');
    return eq != std::string::npos && ParseCommand(text.substr(0, eq), f) &&
           ParseNumber(text.substr(eq + 1), min, max, value);
}

bool ParseResults(const std::string& text, std::vector<uint8_t>& out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        long v = 0;
        if (!ParseNumber(text.substr(start, comma - start), 0, 255, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Returns false (after a message) on a bad command line.
bool ParseOptions(int argc, char** argv, Options& o) {
    o.unit.standaloneParts = 2;
    o.unit.requestLimit = 64; // a long session must not pile up every request
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "unit-sim: %s needs a value\n%s", opt.c_str(), Usage);
            return false;
        }
        std::string val = argv[++i];
        long v = 0;
        CommandFault f;
        bool ok = true;
        if (opt == "--units") {
            ok = ParseNumber(val, 0, 4, v);
            o.units = static_cast<int>(v);
        } else if (opt == "--model") {
            o.unit.model = val;
        } else if (opt == "--parts") {
            ok = ParseNumber(val, 0, 100000, v);
            o.unit.standaloneParts = static_cast<int>(v);
        } else if (opt == "--results") {
            o.unit.partResults.clear();
            ok = ParseResults(val, o.unit.partResults);
        } else if (opt == "--fail-command") {
            ok = ParseCommandValue(val, 0, 255, f, v);
            f.fault = sim::Fault::WithStatus(static_cast<uint8_t>(v));
            if (ok) o.faults.push_back(f);
        } else if (opt == "--silent") {
            ok = ParseCommand(val, f);
            f.fault = sim::Fault::Silent();
            if (ok) o.faults.push_back(f);
        } else if (opt == "--delay") {
            ok = ParseCommandValue(val, 0, 600000, f, v);
            f.fault = sim::Fault::Delayed(static_cast<int>(v));
            if (ok) o.faults.push_back(f);
        } else if (opt == "--bridge-latency-us") {
            ok = ParseNumber(val, 0, 255000, v);
            o.bridgeLatencyUs = v;
        } else if (opt == "--upgrade-dir") {
            ok = !val.empty();
            o.upgradeDir = val;
        } else if (opt == "--upgrade-units") {
            ok = ParseNumber(val, 1, 999, v);
            o.upgradeUnits = static_cast<int>(v);
        } else {
            std::fprintf(stderr, "unit-sim: unknown option %s\n%s", opt.c_str(), Usage);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "unit-sim: bad value '%s' for %s\n", val.c_str(), opt.c_str());
            return false;
        }
    }
    if (o.units == 0 && o.upgradeDir.empty() && o.upgradeUnits == 0) {
        std::fprintf(stderr, "unit-sim: --units 0 needs --upgrade-units or --upgrade-dir\n");
        return false;
    }
    if (!o.upgradeDir.empty() && o.upgradeUnits == 0) o.upgradeUnits = 1;
    return true;
}

// The folder made for the upgrade units when none is named: only its owner
// may enter it, and its name is new, so that no other user of the machine can
// serve a unit there or take the name first. Removed when destroyed (the
// units' sockets are gone by then).
struct PrivateFolder {
    std::string path;
    void Make() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        std::string parent =
            runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) ? runtime
                                                                                           : "/tmp";
        std::string name = parent + "/unit-sim-XXXXXX";
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot make a folder for the upgrade units in " + parent +
                                     ": " + std::strerror(errno));
        path = name;
    }
    ~PrivateFolder() {
        if (!path.empty()) rmdir(path.c_str());
    }
};

// Upgrade units, one socket each in the folder.
std::unique_ptr<sim::UpgradeUnitGroup> StartUpgradeUnits(const std::string& folder, int count) {
    auto group = std::make_unique<sim::UpgradeUnitGroup>(folder, count);
    for (int n = 0; n < group->Count(); ++n)
        if (!group->Unit(n).Listening())
            throw std::runtime_error("cannot serve an upgrade unit in " + folder);
    group->Start();
    for (int n = 0; n < group->Count(); ++n)
        std::printf("upgrade unit %d: %s/%s\n", n + 1, folder.c_str(),
                    group->Unit(n).Serial().c_str());
    std::printf("TORVEK_D2XX_SIM=%s\n", folder.c_str());
    return group;
}

// Console units, one pseudo-terminal each.
std::vector<std::unique_ptr<sim::PtyUnit>> StartConsoleUnits(const Options& o) {
    std::vector<std::unique_ptr<sim::PtyUnit>> units;
    for (int n = 0; n < o.units; ++n) {
        auto u = std::make_unique<sim::PtyUnit>(o.unit);
        u->SetBridgeLatency(std::chrono::microseconds(o.bridgeLatencyUs));
        u->WithUnit([&](sim::ProgrammerUnit& unit) {
            for (const auto& f : o.faults)
                unit.ScriptFault(f.command, f.fault, -1, f.chipOp);
        });
        units.push_back(std::move(u));
    }
    return units;
}

void PrintConsoleUnits(const std::vector<std::unique_ptr<sim::PtyUnit>>& units) {
    if (units.empty()) return;
    std::string ports;
    for (size_t n = 0; n < units.size(); ++n) {
        std::printf("unit %zu: %s\n", n + 1, units[n]->SlavePath().c_str());
        if (n) ports += ':';
        ports += units[n]->SlavePath();
    }
    std::printf("TORVEK_PORTS=%s\n", ports.c_str());
}

double Ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One line a unit, then an end line:
//   unit 1 line: turn-around median 0.210 ms p90 0.300 ms max 1.200 ms (262 requests);
//   busy 11874.000 ms of 12020.000 ms (0.9879)
void PrintLineStats(const std::vector<std::unique_ptr<sim::PtyUnit>>& units) {
    for (size_t n = 0; n < units.size(); ++n) {
        sim::LineStats st = units[n]->TakeLineStats();
        auto& t = st.turnarounds;
        std::sort(t.begin(), t.end());
        auto at = [&](double q) {
            if (t.empty()) return 0.0;
            size_t k = static_cast<size_t>(q * static_cast<double>(t.size() - 1) + 0.5);
            return Ms(t[k]);
        };
        const double share = st.span.count() > 0 ? static_cast<double>(st.busy.count()) /
                                                       static_cast<double>(st.span.count())
                                                 : 0.0;
        std::printf("unit %zu line: turn-around median %.3f ms p90 %.3f ms max %.3f ms (%zu "
                    "requests); busy %.3f ms of %.3f ms (%.4f)\n",
                    n + 1, at(0.5), at(0.9), t.empty() ? 0.0 : Ms(t.back()), t.size(), Ms(st.busy),
                    Ms(st.span), share);
    }
    std::printf("line statistics end\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return 2;

    // The serving threads inherit this mask; only sigwait below takes the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP); // its terminal closed
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::vector<std::unique_ptr<sim::PtyUnit>> consoleUnits;
    try {
        consoleUnits = StartConsoleUnits(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit-sim: %s\n", e.what());
        return 1;
    }
    PrintConsoleUnits(consoleUnits);
    PrivateFolder privateFolder; // outlives the units
    std::unique_ptr<sim::UpgradeUnitGroup> upgradeUnits;
    try {
        if (!o.upgradeDir.empty()) {
            mkdir(o.upgradeDir.c_str(), 0700);
            upgradeUnits = StartUpgradeUnits(o.upgradeDir, o.upgradeUnits);
        } else if (o.upgradeUnits > 0) {
            privateFolder.Make();
            upgradeUnits = StartUpgradeUnits(privateFolder.path, o.upgradeUnits);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit-sim: %s\n", e.what());
        return 1;
    }
    std::printf("unit-sim: serving; stop with Ctrl+C\n");
    std::fflush(stdout);

    int sig = 0;
    while (sigwait(&stop, &sig) == 0 && sig == SIGUSR1)
        PrintLineStats(consoleUnits);
    std::printf("unit-sim: stopped\n");
    return 0;
}
