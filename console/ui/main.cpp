// The console program: creates the application's windows and runs the
// message loop until the main window closes.
#include <QApplication>
#include <memory>

#include "About.h"
#include "TK3xQDNxMain.h"
#include "target/ConsoleState.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvek310RVT");
    auto state = std::make_unique<ConsoleState>();

    // Windows in their order: main window, About box, chip selection, BIN
    // offset, protection.
    TTorvekQDNxFRM mainWindow(*state);
    auto* about = new TAboutForm(&mainWindow);
    mainWindow.SetAboutForm(about);

    mainWindow.show();
    return app.exec();
}
