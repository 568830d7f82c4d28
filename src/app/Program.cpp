// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Program.h"
#include "app/TMain.h"
#include "app/Translations.h"
#include "wiring/HidBackend.h"
#include "os/Signals.h"
#if !KD718_PACKAGED
#include "http/ProcessHttpClient.h"
#endif
#include "app/UserInterface.h"
#include "app/Fonts.h"
#include "os/ProgramFolder.h"
#include "os/HostClock.h"
#include "os/ProcessStarter.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <malloc.h>
#include <exception>
#include <functional>
#include <memory>

namespace app {

namespace {

// Runs `work` once the window's first frame is on screen. Qt paints a window
// as soon as its native window is exposed, so a call queued at the first
// expose runs after that painting. A window that is not exposed within a
// second (started minimised, say) gets the work then.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget& window, std::function<void()> work) : window_(window), work_(std::move(work))
    {
        qApp->installEventFilter(this);
        fallback_.setSingleShot(true);
        connect(&fallback_, &QTimer::timeout, this, [this] { run(); });
        fallback_.start(1000);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched == window_.windowHandle() && window_.windowHandle()->isExposed())
            QMetaObject::invokeMethod(
                this, [this] { run(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void run()
    {
        if (!work_)
            return;
        qApp->removeEventFilter(this);
        fallback_.stop();
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        work();
    }

    QWidget& window_;
    std::function<void()> work_;
    QTimer fallback_;
};

} // namespace

int RunProgram(int argc, char** argv, const Settings& settings)
{
#if !KD718_PACKAGED
    // The program started by itself to make one HTTP request (the window's
    // HTTP client below).
    if (http::IsHttpRequestChild(argc, argv))
        return http::RunHttpRequestChild(argc, argv);
#endif
    int status = 0;
    // The command word is the program's own first argument, taken before Qt
    // removes its options (-reverse, -style ...) from the list.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // One malloc arena for every thread: the window's few threads seldom
    // allocate at once, and an arena of its own for the thread that reads the
    // font configuration would stay, mostly empty, for the life of the program.
    mallopt(M_ARENA_MAX, 1);
    // Read while Qt loads its display plugin and connects to the display.
    app::FontConfigurationReader fontConfiguration;

    // The application lives until the error box below has been shown.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KD718"));
    // The program ends only through the window's close (or a terminate
    // request): not when a message box is closed while the window is hidden
    // in the notification area.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        QApplication::setWindowIcon(ProgramIcon());
        InstallRussianTranslations(application);

        app::QtUserInterface ui;
        os::SystemClock clock;
        os::QtProcessStarter processes;
#if !KD718_PACKAGED
        // The self-update's (a packaged build has none). Its requests run in a
        // child process: libcurl's TLS library, once loaded, would stay with
        // its memory for the rest of the run.
        http::ProcessHttpClient http;
#endif

        // KD718_SIMULATOR names the state file of the virtual KD718, which
        // then stands in for every HID device.
        // KD718_RECORD names a file for a trace of the HID layer.
        wiring::HidBackend backend = wiring::MakeHidBackend(
            qEnvironmentVariable("KD718_SIMULATOR"), settings.vendorString,
            {qEnvironmentVariable("KD718_RECORD"), QStringLiteral("KD718.exe"), ProgramVersion});
        if (!backend.controller) {
            // The program does not start with a half-read device.
            fprintf(stderr, "%s\n", qPrintable(backend.error));
            app::ShowErrorBox(backend.error);
            return 1;
        }
        if (!backend.warning.isEmpty())
            fprintf(stderr, "%s\n", qPrintable(backend.warning));
        hid::HidController* hid = backend.controller.get();

        Services services;
        services.ui = &ui;
        services.hid = hid;
        services.clock = &clock;
        services.processes = &processes;
#if !KD718_PACKAGED
        services.http = &http;
#endif
        services.settings = settings;
        services.programFolder = os::ProgramFolder();
        services.arguments = arguments;
        services.deferDevicePanels = true;

        fontConfiguration.Wait();
        TMain window(services);
        // A polite end (log-out, kill, Ctrl+C) closes the window as the user would.
        os::TerminationSignals terminationSignals([&window, &backend] {
            backend.StopReplay(); // a replayed call's recorded duration does not hold the end up
            window.close();
        });
        // What the first frame does not need comes after it: the device
        // controller (its first enumeration reports the devices already
        // present) and the notification-area icon. The panels of a device are
        // built when the first one is accepted.
        std::unique_ptr<AfterFirstFrame> afterFirstFrame;
        const auto showWindow = [&] {
            if (window.TerminateRequested() || afterFirstFrame)
                return;
            afterFirstFrame = std::make_unique<AfterFirstFrame>(window, [&window, hid] {
                if (window.CloseRequested())
                    return;
                hid->Start();
                window.CreateTrayIcon();
            });
            // Centred on the desktop when first shown.
            window.show();
        };
        // Shown once the single-instance marker is taken: at once, or after
        // the second look a second later.
        if (window.InstanceDecided())
            showWindow();
        else
            QObject::connect(&window, &TMain::instanceChecked, &window, [&](bool taken) {
                if (taken)
                    showWindow();
            });
        QApplication::exec();
        window.DetachDeviceEvents();
        backend.StopReplay();
        // An unattended run tells how it ended.
        if (services.arguments.value(0) == QLatin1String("PROG")) {
            status = window.UnattendedExitStatus();
            const QString end = window.UnattendedEndText();
            if (!end.isEmpty())
                fprintf(stderr, "%s PROG: %s\n",
                        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8().constData(),
                        end.toUtf8().constData());
        }
        backend.Flush();
    } catch (const std::exception& e) {
        app::ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        app::ShowErrorBox(QString());
    }
    return status;
}

} // namespace app
