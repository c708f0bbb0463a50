// The port list, from TORVEK_PORTS.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/SPCOMMA.h"
#include "pty_pair.h"
#include "serial/serial_port.h"

namespace {

// Sets TORVEK_PORTS for one scope; the destructor puts back the earlier value, or unsets the
// variable if it had none, so later tests see the environment as it was.
class PortsFromEnv {
  public:
    explicit PortsFromEnv(const std::string& v) {
        if (const char* old = std::getenv("TORVEK_PORTS")) old_ = old, had_ = true;
        ::setenv("TORVEK_PORTS", v.c_str(), 1);
    }
    ~PortsFromEnv() {
        if (had_)
            ::setenv("TORVEK_PORTS", old_.c_str(), 1);
        else
            ::unsetenv("TORVEK_PORTS");
    }

  private:
    std::string old_;
    bool had_ = false;
};

// Another process that opens the path and holds it exclusively until killed.
class Holder {
  public:
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The child opens without blocking and takes an exclusive, non-blocking flock; the one
            // byte it writes tells the parent whether both worked, and it then waits in pause
            // until killed.
            int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        // The read blocks until the child reports, so Held() is true only once the lock is in
        // place; a failed pipe or fork leaves it false.
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~Holder() {
        // Killing and then reaping the child ends its hold, so the port counts as free for the
        // checks after this scope.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(PortList, TorvekPortsReplacesTheListAndOnlyOpenablePortsStay) {
    PtyPair a, b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    // Empty entries, a missing path and a device that is no terminal are left out.
    PortsFromEnv env(a.slavePath + "::/nonexistent/ttyTorvek9:/dev/null:" + b.slavePath + ":");
    auto ports = serial::ListSerialPorts();
    EXPECT_EQ(ports, (std::vector<std::string>{a.slavePath, b.slavePath}));

    {
        Holder other(a.slavePath);
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(serial::ListSerialPorts(), std::vector<std::string>{b.slavePath});
    }
    // With the holder gone, a is free again and the list is back to both ports.
    EXPECT_EQ(serial::ListSerialPorts().size(), 2u);

    // A port this program has open is not free either.
    QueueEventSink sink;
    TComm comm(&sink);
    comm.SetCommName(b.slavePath);
    comm.OpenPort();
    ASSERT_NE(comm.PortHandle(), 0);
    EXPECT_EQ(serial::ListSerialPorts(), std::vector<std::string>{a.slavePath});
    comm.ClosePort();
    EXPECT_EQ(serial::ListSerialPorts().size(), 2u);
}

TEST(PortList, EmptyVariableGivesAnEmptyList) {
    PortsFromEnv env("");
    EXPECT_TRUE(serial::ListSerialPorts().empty());
}

} // namespace
