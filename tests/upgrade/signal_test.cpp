// SIGINT, SIGTERM and SIGHUP while the tool has a unit open, over the fake
// libftdi1: the window closes, the loop ends, and the bridge has its serial
// driver back before the program goes on to end.
#include "FirmWareUG.h"
#include "SignalClose.h"
#include "fake_ftdi.h"

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(UpgradeSignals, SignalWithAUnitOpenClosesItAndEndsTheLoop) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signo);
        FakeLibrary lib;
        lib.ftdi.bus = {{"FT1"}};
        TFirmWareUG w;
        w.ModalHook = [](const QString&, const QString&) {};
        SignalClose signalClose(w);
        w.show(); // opens FT1 and starts identifying it
        ASSERT_NE(w.Core().U.UsbHandle, nullptr);
        ASSERT_FALSE(lib.ftdi.bus[0].driverBound);
        QTimer::singleShot(0, [signo] { std::raise(signo); });
        const int status = QApplication::exec();
        EXPECT_EQ(signalClose.Signal(), signo);
        EXPECT_EQ(status, 128 + signo);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.Core().U.UsbHandle, nullptr);
        EXPECT_TRUE(lib.ftdi.bus[0].driverBound);
        EXPECT_TRUE(lib.ftdi.Only({"free-claimed"}).empty());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
