// Program start of the upgrade tool: the main window, the About box, the
// message loop until the main window closes. SIGINT, SIGTERM and SIGHUP close
// the window too, and with it the open unit; the program then ends by that
// signal.
#include "AboutFwUpX.h"
#include "FirmWareUG.h"
#include "SignalClose.h"

#include <QApplication>
#include <csignal>

int UpgradeToolStartup(int argc, char** argv) {
    int status = 0;
    int endSignal = 0;
    {
        QApplication app(argc, argv);
        TFirmWareUG FirmWareUG;
        TAboutForm AboutForm(&FirmWareUG);
        FirmWareUG.SetAbout(&AboutForm);
        SignalClose signalClose(FirmWareUG);
        FirmWareUG.show();
        status = app.exec();
        endSignal = signalClose.Signal();
    }
    if (endSignal != 0) {
        std::signal(endSignal, SIG_DFL);
        std::raise(endSignal);
    }
    return status;
}

int main(int argc, char** argv) {
    return UpgradeToolStartup(argc, argv);
}
