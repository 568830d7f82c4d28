#include "app/Program.h"
#include "app/TMain.h"
#include "sim/SimController.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <memory>

namespace app {

namespace {

// No HID backend: nothing ever arrives.
class NoHidController : public platform::HidController {
public:
    void Start() override {}
};

} // namespace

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

        std::unique_ptr<sim::VirtualKD718> virtualDevice;
        std::unique_ptr<platform::HidController> hid;
        if (!qEnvironmentVariableIsEmpty("KD718_SIMULATOR")) {
            virtualDevice = std::make_unique<sim::VirtualKD718>();
            virtualDevice->state().vendor = Settings().vendorString;
            hid = std::make_unique<sim::SimController>(*virtualDevice);
        } else {
            hid = std::make_unique<NoHidController>();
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
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("KD718"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("KD718"), QString());
    }
    return 0;
}

} // namespace app
