#include "app/Program.h"
#include "app/TMain.h"
#include "app/Translations.h"
#include "core/HidBackend.h"
#include "platform/Signals.h"
#include "platform/CurlHttpClient.h"
#include "platform/UserInterface.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

namespace app {

int RunProgram(int argc, char** argv, const Settings& settings)
{
    int status = 0;
    // The command word is the program's own first argument, taken before Qt
    // removes its options (-reverse, -style ...) from the list.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // The application lives until the error box below has been shown.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KD718"));
    // The program ends only through the window's close (or a terminate
    // request): not when a message box is closed while the window is hidden
    // in the notification area.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kd718.png")));
        InstallRussianTranslations(application);

        platform::EventLoopWait wait;
        platform::QtUserInterface ui;
        platform::SystemClock clock;
        platform::QtProcessStarter processes;
        platform::CurlHttpClient http;

        // KD718_SIMULATOR names the state file of the virtual KD718, which
        // then stands in for every HID device.
        core::HidBackend backend = core::MakeHidBackend(qEnvironmentVariable("KD718_SIMULATOR"), settings.vendorString);
        if (!backend.controller) {
            // The program does not start with a half-read device.
            fprintf(stderr, "%s\n", qPrintable(backend.error));
            platform::ShowErrorBox(backend.error);
            return 1;
        }
        platform::HidController* hid = backend.controller.get();

        Services services;
        services.wait = &wait;
        services.ui = &ui;
        services.hid = hid;
        services.clock = &clock;
        services.processes = &processes;
        services.http = &http;
        services.settings = settings;
        services.programFolder = platform::ProgramFolder();
        services.arguments = arguments;

        TMain window(services);
        // A polite end (log-out, kill, Ctrl+C) closes the window as the user would.
        platform::TerminationSignals terminationSignals([&window] { window.close(); });
        if (!window.TerminateRequested()) {
            // Centred on the desktop when first shown.
            window.show();
            hid->Start();
        }
        QApplication::exec();
        window.DetachDeviceEvents();
        // An unattended run tells how it ended.
        if (services.arguments.value(0) == QLatin1String("PROG"))
            status = window.UnattendedExitStatus();
        backend.Flush();
    } catch (const std::exception& e) {
        platform::ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        platform::ShowErrorBox(QString());
    }
    return status;
}

} // namespace app
