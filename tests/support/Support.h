// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test doubles and a window fixture shared by the window's tests.
#include "support/CoreSupport.h"
#include "app/TMain.h"
#include "sim/SimController.h"
#include "sim/VirtualKD718.h"
#include "os/ProcessStarter.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <ostream>

inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgb(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

namespace testing_support {

// Scripted dialog answers; every box shown is recorded. Each box runs an
// event loop of its own while it is "open", as a real one does: queued
// events (a removal, a finished operation) are delivered inside it.
class ScriptedUi : public app::IUserInterface {
public:
    void ShowMessage(const QString& text) override;
    bool AskYesNo(const QString& text, const QString& caption, bool noByDefault = false) override;
    // Recorded as AskYesNo; answered at once with the next of yesNoAnswers,
    // or, with none left, kept open until AnswerOpenQuestion().
    QWidget* AskYesNoLater(const QString& text, const QString& caption, QObject* context,
                           std::function<void(bool yes)> answered) override;
    // Answers the oldest question still open; false when none is.
    bool AnswerOpenQuestion(bool yes);
    int OpenQuestions() const { return int(openQuestions_.size()); }
    std::optional<QString> OpenFileName(const app::FileDialogRequest& request) override;
    std::optional<QString> SaveFileName(const app::FileDialogRequest& request) override;
    void MessageBeep() override { ++beeps; }

    QStringList messages;
    std::function<void(const QString&)> onMessage; // runs while the box is "open"
    std::function<void()> duringBox;               // runs inside every box's event loop (any kind)
    int boxes = 0;                                 // boxes and dialogs shown
    std::deque<bool> yesNoAnswers;
    QStringList yesNoTexts, yesNoCaptions;
    std::vector<bool> yesNoNoByDefault; // each question's default answer is No
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::vector<app::FileDialogRequest> openRequests, saveRequests;
    int beeps = 0;

private:
    // The box's event loop: `during` and duringBox run in it, then the
    // events they queued are delivered before the box closes.
    void runBox(const std::function<void()>& during);

    struct OpenQuestion {
        QPointer<QObject> context;
        std::function<void(bool)> answered;
    };
    std::deque<OpenQuestion> openQuestions_;
};

class WindowRig;
// Runs `during` inside a device operation of the rig's window (the device
// is attached first if needed), as a click or timer would run meanwhile.
void DuringDeviceOperation(WindowRig& rig, const std::function<void()>& during);

class RecordingStarter : public os::IProcessStarter {
public:
    bool StartDetached(const QString& program, const QStringList& arguments) override
    {
        started.push_back({program, arguments});
        return result;
    }
    std::vector<std::pair<QString, QStringList>> started;
    bool result = true;
};

// A main window on the in-process virtual KD718, with scripted dialogs, a
// recording wait and a fixed host clock, in a temporary program folder.
//
// Device work runs inline on the test's thread through the recording wait,
// or, with KD718_TEST_WORKERS=1 in the environment, on the core's real
// worker threads with real waits. On workers a click on a button of the
// window and Pump() return once no device work runs any more (events keep
// running meanwhile), so a case reads the same outcome in either run; a case
// that needs the recording wait skips the worker run (KD718_SKIP_ON_WORKERS).
class WindowRig {
public:
    // The worker run (KD718_TEST_WORKERS=1).
    static bool Workers();
    // Whether `wait` sees the device's waits (false in the worker run).
    static bool RecordsWaits() { return !Workers(); }

    // `sharedMarkerFolder` lets several windows see one single-instance marker;
    // `adjust` may change the services (an HTTP client, settings) before the
    // window is made.
    explicit WindowRig(QStringList arguments = {}, sim::VirtualKD718::State state = DefaultState(),
                       const QString& sharedMarkerFolder = QString(),
                       const std::function<void(app::Services&)>& adjust = {});
    ~WindowRig();

    static sim::VirtualKD718::State DefaultState();
    static QString Vendor() { return TestVendor(); }

    // Lets queued events (arrivals, removals) run; in the worker run also
    // until no window's device work runs any more.
    static void Pump(int rounds = 3);
    // Until no device work of this window runs (at once inline).
    void Settle();
    // Starts the controller and lets the arrivals be handled.
    void Attach();
    // Closes the window and starts a new one on the same folder and device.
    void Restart(QStringList arguments = {});

    QTemporaryDir folder;
    QTemporaryDir markerFolder;
    RecordingWait wait;
    ScriptedUi ui;
    FixedClock clock;
    RecordingStarter processes;
    std::unique_ptr<sim::VirtualKD718> device;
    std::unique_ptr<sim::SimController> hid;
    http::IHttpClient* http = nullptr;
    std::unique_ptr<app::TMain> main;
    app::Services services; // what the window was made with
    // The worker run: DuringDeviceOperation holds an operation open, which
    // Settle() must not wait for.
    bool holdingOperation = false;

private:
    void makeWindow();
};

// Skips the case in the worker run, with the reason.
#define KD718_SKIP_ON_WORKERS(reason)                                                                                  \
    do {                                                                                                               \
        if (::testing_support::WindowRig::Workers())                                                                   \
            GTEST_SKIP() << "inline run only: " << (reason);                                                           \
    } while (false)

} // namespace testing_support
