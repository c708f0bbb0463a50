// Program start of the upgrade tool: the main window, the About box, the
// message loop until the main window closes. SIGINT, SIGTERM and SIGHUP close
// the window too, and with it the open unit; the program then ends by that
// signal. Without a desktop session to show the window in, the program says
// so in one line and ends with status 1.
#include "AboutFwUpX.h"
#include "FirmWareUG.h"
#include "SignalClose.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Qt's messages while the application is made: held back, since Qt finds no
// display only after it has warned about it, and then aborts.
QList<std::pair<QtMsgType, QString>> HeldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        HeldMessages.append({type, text});
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    QString why = QStringLiteral("DISPLAY and WAYLAND_DISPLAY are unset");
    if ((display && *display) || (wayland && *wayland) || (platform && *platform))
        why = HeldMessages.isEmpty() ? text.section('\n', 0, 0) : HeldMessages.first().second;
    std::fprintf(stderr,
                 "Torvek310X_FwUpX: no graphical desktop session to show its window in (%s); "
                 "start it from a terminal of the desktop\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    QtMessageHandler before = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(before);
    for (const auto& [type, text] : std::as_const(HeldMessages))
        (type == QtInfoMsg    ? qInfo()
         : type == QtDebugMsg ? qDebug()
                              : qWarning())
                .noquote()
            << text;
    HeldMessages.clear();
    return app;
}

} // namespace

int UpgradeToolStartup(int argc, char** argv) {
    int status = 0;
    int endSignal = 0;
    {
        std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
        TFirmWareUG FirmWareUG;
        TAboutForm AboutForm(&FirmWareUG);
        FirmWareUG.SetAbout(&AboutForm);
        SignalClose signalClose(FirmWareUG);
        FirmWareUG.show();
        status = app->exec();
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
