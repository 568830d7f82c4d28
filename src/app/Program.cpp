#include "app/Program.h"
#include "app/TMain.h"
#include "platform/HidapiController.h"
#include "sim/SimController.h"
#include "sim/StateFile.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

namespace app {

int RunProgram(int argc, char** argv)
{
    try {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("KD718"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kd718.png")));
        QApplication::setQuitOnLastWindowClosed(true);

        platform::EventLoopWait wait;
        platform::QtUserInterface ui;
        platform::SystemClock clock;
        platform::QtProcessStarter processes;

        // KD718_SIMULATOR names the state file of the virtual KD718, which
        // then stands in for every HID device.
        std::unique_ptr<sim::VirtualKD718> virtualDevice;
        std::unique_ptr<sim::StateWriter> stateWriter;
        std::unique_ptr<platform::HidController> hid;
        const QString stateFile = qEnvironmentVariable("KD718_SIMULATOR");
        if (!stateFile.isEmpty()) {
            virtualDevice = std::make_unique<sim::VirtualKD718>();
            const sim::StateFileResult loaded = sim::LoadStateFile(stateFile, Settings().vendorString, *virtualDevice);
            if (!loaded.ok) {
                // No half-read device: the program does not start, and the
                // file stays as it is.
                fprintf(stderr, "%s\n", qPrintable(loaded.error));
                QMessageBox::critical(nullptr, QStringLiteral("KD718"), loaded.error);
                return 1;
            }
            stateWriter = std::make_unique<sim::StateWriter>(stateFile, *virtualDevice);
            hid = std::make_unique<sim::SimController>(*virtualDevice);
        } else {
            hid = std::make_unique<platform::HidapiController>();
        }

        Services services;
        services.wait = &wait;
        services.ui = &ui;
        services.hid = hid.get();
        services.clock = &clock;
        services.processes = &processes;
        services.programFolder = platform::ProgramFolder();
        services.arguments = QApplication::arguments().mid(1);

        TMain window(services);
        if (!window.TerminateRequested()) {
            // Centred on the desktop when first shown.
            window.show();
            hid->Start();
        }
        QApplication::exec();
        window.DetachDeviceEvents();
        if (stateWriter)
            stateWriter->Flush();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("KD718"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("KD718"), QString());
    }
    return 0;
}

} // namespace app
