// The console program: creates the application's windows and runs the
// message loop until the main window closes.
#include <QApplication>
#include <memory>

#include "About.h"
#include "ChipSelectHCx.h"
#include "ConsoleHeap.h"
#include "HCxCfgSet.h"
#include "TK3xQDNxMain.h"
#include "target/ConsoleState.h"

int main(int argc, char** argv) {
    SetUpConsoleHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvek310RVT");
    auto state = std::make_unique<ConsoleState>();

    // Windows in their order: main window, About box, chip selection, BIN
    // offset, protection.
    TTorvekQDNxFRM mainWindow(*state);
    auto* about = new TAboutForm(&mainWindow);
    mainWindow.SetAboutForm(about);
    auto* chipSel = new THC32xChipSelFm(*state, &mainWindow);
    mainWindow.SetChipSelForm(chipSel);
    auto* optSet = new THC32xOptSetFrm(*state, &mainWindow);
    mainWindow.SetOptSetForm(optSet);

    mainWindow.show();
    return app.exec();
}
