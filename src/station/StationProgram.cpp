// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/StationProgram.h"
#include "BuildSettings.h"
#include "core/ExitStatus.h"
#include "core/Instance.h"
#include "core/InstanceAcquisition.h"
#include "os/Signals.h"
#include "station/StationWindow.h"
#include "wiring/HidBackend.h"
#include "os/InstanceMarker.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

namespace station {

namespace {

// The marker as every KD718 program takes it: a held one gets a second look a
// second later, on the event loop (before the window: no nested loop).
int takeMarker(os::InstanceMarker& marker)
{
    core::InstanceAcquisition acquisition(marker);
    acquisition.Start();
    // Start() may settle the matter at once, and then no event loop runs. Otherwise exec() runs
    // until finished ends it; the 0 given to exit() is dropped, because the answer is read from
    // outcome() below.
    if (!acquisition.Decided()) {
        QObject::connect(&acquisition, &core::InstanceAcquisition::finished, &acquisition,
                         [] { QCoreApplication::exit(0); });
        QApplication::exec();
    }
    // Done is the one value that lets RunStation go on. Pending, should the loop end before a
    // decision, is treated like Busy, so the program does not run without the marker.
    switch (acquisition.outcome()) {
    case core::InstanceAcquisition::Outcome::Taken: return core::ExitStatus::Done;
    case core::InstanceAcquisition::Outcome::Failed:
        QMessageBox::critical(nullptr, WindowTitle(), MarkerFailedText(acquisition.Failure()));
        return core::ExitStatus::FileError;
    case core::InstanceAcquisition::Outcome::Pending:
    case core::InstanceAcquisition::Outcome::Busy: break;
    }
    QMessageBox::warning(nullptr, WindowTitle(), AnotherProgramText());
    return core::ExitStatus::AnotherProgram;
}

} // namespace

int RunStation(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kd718-station"));
    const QStringList arguments = QApplication::arguments().mid(1);

    os::InstanceMarker marker(core::MarkerName);
    if (const int held = takeMarker(marker); held != core::ExitStatus::Done)
        return held;
    // The inner block destroys the window, bench, hub and backend before the marker is removed, so
    // the marker covers the whole time in which devices are used.
    int status = core::ExitStatus::Done;
    {
        const QString vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
        wiring::HidBackend backend = wiring::MakeHidBackend(
            qEnvironmentVariable("KD718_SIMULATOR"), vendor,
            {qEnvironmentVariable("KD718_RECORD"), QStringLiteral("kd718-station"), KD718_PROGRAM_VERSION});
        if (!backend.controller) {
            fprintf(stderr, "%s\n", qPrintable(backend.error));
            QMessageBox::critical(nullptr, WindowTitle(), backend.error);
            // This return skips the removal at the end of the function, so the marker has to go
            // here.
            marker.Remove();
            return core::ExitStatus::OperationFailed;
        }
        if (!backend.warning.isEmpty())
            fprintf(stderr, "%s\n", qPrintable(backend.warning));
        core::DeviceHub hub(*backend.controller, vendor, core::Acceptance::All);
        Bench bench(hub);
        QtStationUi ui;
        StationWindow window(bench, ui);
        // A polite end (log-out, kill, Ctrl+C) stops the devices as a close does.
        os::TerminationSignals termination([&window, &backend] {
            // Both are captured by reference; `termination` is declared after them and therefore
            // destroyed first.
            backend.StopReplay();
            window.StopAndClose();
        });
        // --log FILE: the station log, as kd718's; FILE.cbin: the image.
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            // The value of --log is consumed by ++i: with "--log a.jsonl x.cbin", a.jsonl becomes
            // the log and the loop goes on at x.cbin. A value ending in .cbin is thus still a log
            // name. Other arguments are passed over.
            const QString& a = arguments[i];
            if (a == QLatin1String("--log") && i + 1 < arguments.size())
                window.OpenLog(QFileInfo(arguments[++i]).absoluteFilePath());
            else if (a == QLatin1String("--log"))
                fprintf(stderr, "kd718-station: --log needs a FILE; no station log is kept\n");
            else if (a.endsWith(QLatin1String(".cbin"), Qt::CaseInsensitive))
                window.LoadImage(QFileInfo(a).absoluteFilePath());
        }
        QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
        // The hub is attached before the controller starts, so it is already in place for the
        // first arrivals.
        hub.Attach();
        window.show();
        backend.controller->Start();
        QApplication::exec();
        // The hub is detached and the stops are requested before JoinAll waits. The recording is
        // finished only after that, and its failure turns an otherwise good run into
        // OperationFailed.
        hub.Detach();
        hub.StopAll();
        backend.StopReplay();
        hub.JoinAll();
        backend.Flush();
        if (const QString e = backend.FinishRecording(); !e.isEmpty()) {
            fprintf(stderr, "%s\n", qPrintable(e));
            status = core::ExitStatus::OperationFailed;
        }
    }
    marker.Remove();
    return status;
}

} // namespace station
