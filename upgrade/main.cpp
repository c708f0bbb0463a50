// Program start of the upgrade tool: the main window, the About box, the
// message loop until the main window closes.
#include "AboutFwUpX.h"
#include "FirmWareUG.h"

#include <QApplication>

int UpgradeToolStartup(int argc, char** argv) {
    QApplication app(argc, argv);
    TFirmWareUG FirmWareUG;
    TAboutForm AboutForm(&FirmWareUG);
    FirmWareUG.SetAbout(&AboutForm);
    FirmWareUG.show();
    return app.exec();
}

int main(int argc, char** argv) {
    return UpgradeToolStartup(argc, argv);
}
